/* The floor of the request figures: the smallest libwebsockets server that
 * answers each message with itself, one write per writable callback, on the
 * loopback address. Usage: echo_server PORT */
#include <libwebsockets.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#define MAX_MESSAGE 65536

/* One per connection, in memory the library allocates by the size given in protocols. lws_write
   puts the frame header in front of the payload, so the text starts LWS_PRE bytes into the buffer. */
struct session {
    unsigned char buffer[LWS_PRE + MAX_MESSAGE];
    size_t length;
    int pending;
};

static volatile int interrupted;

static int callback(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len) {
    struct session *session = (struct session *)user;
    switch (reason) {
    case LWS_CALLBACK_RECEIVE:
        /* The size check has to come before the memcpy, which it keeps inside the buffer; -1
           closes the connection. */
        if (len > MAX_MESSAGE)
            return -1;
        memcpy(session->buffer + LWS_PRE, in, len);
        session->length = len;
        session->pending = 1;
        /* Writing is left to the writable callback; pending tells it that a message waits, so a
           callback that comes without one sends nothing. */
        lws_callback_on_writable(wsi);
        break;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (!session->pending)
            break;
        session->pending = 0;
        /* A negative or short result ends the connection. */
        if (lws_write(wsi, session->buffer + LWS_PRE, session->length, LWS_WRITE_TEXT) < (int)session->length)
            return -1;
        break;
    default:
        break;
    }
    return 0;
}

/* The empty entry marks the end of the list for the library. */
static const struct lws_protocols protocols[] = {
    {"zelvar-beta", callback, sizeof(struct session), MAX_MESSAGE, 0, NULL, 0},
    {NULL, NULL, 0, 0, 0, NULL, 0},
};

static void on_signal(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

int main(int argc, char **argv) {
    struct lws_context_creation_info info;
    struct lws_context *context;
    if (argc < 2)
        return 2;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    lws_set_log_level(LLL_ERR, NULL);
    memset(&info, 0, sizeof info);
    info.port = atoi(argv[1]);
    info.iface = "127.0.0.1";
    info.protocols = protocols;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6 | LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND;
    context = lws_create_context(&info);
    if (context == NULL)
        return 1;
    while (!interrupted && lws_service(context, 0) >= 0) {
    }
    lws_context_destroy(context);
    return 0;
}
