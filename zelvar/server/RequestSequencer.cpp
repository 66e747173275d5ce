/*
 * Queues the requests of a client while an earlier one is pending, with one record per client. The
 * order is hold, defer for what arrives meanwhile, release with the same ticket, next until it
 * returns false, then takeResume.
 */
#include "server/RequestSequencer.h"

bool RequestSequencer::isHeld(lws* wsi) const {
    auto found = m_clients.find(wsi);
    return found != m_clients.end() && found->second.held != 0;
}

RequestSequencer::Ticket RequestSequencer::hold(lws* wsi) {
    // Counting before storing keeps 0 free to mean "not held". A second hold replaces the first,
    // whose ticket then releases nothing.
    m_clients[wsi].held = ++m_lastTicket;
    return m_lastTicket;
}

bool RequestSequencer::defer(lws* wsi, std::string request) {
    Client& client = m_clients[wsi];
    client.deferredBytes += request.size();
    client.deferred.push_back(std::move(request));
    // The request is kept even past the limit; true comes back only on the call that crosses it.
    if (client.paused || client.deferredBytes <= kMaxDeferredBytes)
        return false;
    client.paused = true;
    return true;
}

bool RequestSequencer::release(lws* wsi, Ticket ticket) {
    auto found = m_clients.find(wsi);
    if (found == m_clients.end() || found->second.held != ticket)
        return false;
    found->second.held = 0;
    return true;
}

bool RequestSequencer::next(lws* wsi, std::string& request) {
    auto found = m_clients.find(wsi);
    if (found == m_clients.end() || found->second.held != 0 || found->second.deferred.empty())
        return false;
    Client& client = found->second;
    request = std::move(client.deferred.front());
    client.deferred.pop_front();
    client.deferredBytes -= request.size();
    return true;
}

bool RequestSequencer::takeResume(lws* wsi) {
    auto found = m_clients.find(wsi);
    if (found == m_clients.end() || !found->second.paused || !found->second.deferred.empty())
        return false;
    found->second.paused = false;
    return true;
}

void RequestSequencer::forget(lws* wsi) {
    m_clients.erase(wsi);
}
