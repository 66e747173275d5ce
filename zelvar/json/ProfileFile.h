#pragma once

#include "server/ErrorCode.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DeviceBase;
class KeyboardDevice;
class KeyboardDeviceProfile;
class MouseDevice;
class MouseDeviceProfile;

// A device profile kept in a file: the profile object of the configuration
// interface inside a small envelope that names the format, its version and
// the model it was read from. A file is only data: nothing in it is run or
// used as a path, and it reaches a device only through the same checks as a
// profile sent by a client.
namespace ProfileFile {

constexpr const char* kFormat = "zvr-profile";
constexpr int kVersion = 1;
// Beside "profile": the device's words of members whose value says less than
// the device holds (MouseHelper::generateStoredWords), so that a file read
// back stores the same bytes, default marks included. Older readers skip it.
constexpr const char* kStoredMember = "stored";
// Far above any profile of ours (a keyboard with a macro on every key stays
// under half of it), low enough to read a file whole.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

// The name a profile gets without one given: its model and slot.
std::string defaultName(const DeviceBase& device, uint8_t profileIndex);

// The envelope around `profile`, indented for people reading the file.
std::string build(const DeviceBase& device, std::string_view name, const rapidjson::Value& profile,
                  const rapidjson::Value* stored = nullptr);
// Moves the envelope around `profile` into `document` (for messages).
void wrap(rapidjson::Document& document, const DeviceBase& device, std::string_view name,
          rapidjson::Value& profile, rapidjson::Value* stored = nullptr);

// Reads a file of at most kMaxFileSize bytes; the reason when it cannot.
bool readFile(const std::string& path, std::string& text, std::string& error);

// Checks the text as an envelope of our format and version; `model` (when
// given) must be the model it names. On success `document` holds it.
bool read(std::string_view text, const char* model, rapidjson::Document& document, std::string& error);
// The same checks on an envelope already parsed.
bool check(const rapidjson::Value& envelope, const char* model, std::string& error);
const rapidjson::Value& profileOf(const rapidjson::Value& envelope);
// The envelope's stored words, or null.
const rapidjson::Value* storedOf(const rapidjson::Value& envelope);
// The first problem a profile check found, as a plain reason without the
// console's frame.
std::string problemText(const std::wstring& message);

// The profile object of a device slot (255: the selected one), in a DomPool
// document. Keyboard reads belong on its worker: read it there and generate
// from the record.
// `stored` (when given) receives the profile's stored words.
// `why`, when given, gets the device's status of a failed exchange (the
// error's text already ends in its reason).
rapidjson::Document* exportMouse(MouseDevice& mouse, uint8_t profileIndex, std::string& error,
                                 rapidjson::Document** stored = nullptr, ZvStatus* why = nullptr);
// A slot the keyboard does not hold is refused (`code` NoProfile), naming those it holds.
// `why`, when given, gets the device's status of a failed exchange.
bool readKeyboard(KeyboardDevice& keyboard, uint8_t& profileIndex, KeyboardDeviceProfile& profile,
                  std::string& error, ErrorCode* code = nullptr, ZvStatus* why = nullptr);
// The keyboard's profile object for a file: it always says which keys are
// remapped, none included, so that reading it back undoes remappings made since.
rapidjson::Document* keyboardProfileObject(const KeyboardDeviceProfile& profile);

// The check of a keyboard profile object against the ranges and names of
// its capabilities; the reason when it fails.
bool checkKeyboard(const rapidjson::Value& profile, std::string& error);

// Checks, then writes the profile object into the slot; `written` is what
// the device was given. A refused profile sends nothing to the device: for a
// mouse it must pass the profile check of every write, for the keyboard the
// ranges and names of its capabilities.
// `asked`, when given, gets the profile as it was sent, before the mouse
// stored it (which rounds some values).
bool importMouse(MouseDevice& mouse, uint8_t profileIndex, const rapidjson::Value& profile,
                 MouseDeviceProfile& written, std::string& error, const rapidjson::Value* stored = nullptr,
                 ErrorCode* code = nullptr, MouseDeviceProfile* asked = nullptr, ZvStatus* why = nullptr);
// The profile object (and a file's stored words) applied to `current`, the
// slot as the device holds it: checked whole without the device first, then
// read with it (macros uploaded). False, with the reason, when it is refused;
// nothing was then sent to the device.
bool applyMouse(MouseDevice& mouse, const MouseDeviceProfile& current, const rapidjson::Value& profile,
                const rapidjson::Value* stored, MouseDeviceProfile& edited, std::string& problem,
                bool fromFile = false);
bool importKeyboard(KeyboardDevice& keyboard, uint8_t& profileIndex, const rapidjson::Value& profile,
                    KeyboardDeviceProfile& written, std::string& error, ErrorCode* code = nullptr,
                    ZvStatus* why = nullptr);

} // namespace ProfileFile
