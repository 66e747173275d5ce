/*
 * Declares free functions with one common signature, a const Request in and an Outcome back, so a
 * caller can treat them alike; profiles have an export and import pair that macros lack.
 */
#pragma once

#include "server/Request.h"

// The profile library, the macro library and profile files.
namespace ProtocolV0 {

Outcome onGetProfileLibrary(const Request& request);
Outcome onSaveLibraryProfile(const Request& request);
Outcome onLoadLibraryProfile(const Request& request);
Outcome onRemoveLibraryProfile(const Request& request);
Outcome onExportProfile(const Request& request);
Outcome onImportProfile(const Request& request);
Outcome onGetMacroLibrary(const Request& request);
Outcome onSaveLibraryMacro(const Request& request);
Outcome onLoadLibraryMacro(const Request& request);
Outcome onRemoveLibraryMacro(const Request& request);

} // namespace ProtocolV0
