// The registry stand-in: keys and values under HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, kept in one INI file. The file is $CORVANE_REGISTRY,
// else $XDG_CONFIG_HOME/corvane/registry.ini (~/.config when unset).
//
// Key and value names are case-insensitive, as in the registry: they are
// stored in lower case. Values keep their type: a string is written as it
// is, a DWORD as "dword:0000000a", binary data as "hex:01,02,ff" (the .reg
// notation), so that a person can edit the file; a string that itself starts
// with one of these prefixes is stored behind "sz:".
#pragma once

#include "WinTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::platform::core {

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// All return ERROR_SUCCESS or a Windows error code (ERROR_FILE_NOT_FOUND for
// a missing key or value, ERROR_MORE_DATA when the buffer is too small, with
// the needed size in *dataSize).
LONG RegOpenKeyEx(HKEY root, const std::string& subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyEx(HKEY root, const std::string& subKey, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueEx(HKEY key, const std::string& valueName, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueEx(HKEY key, const std::string& valueName, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValue(HKEY key, const std::string& valueName);
// Deletes the key with everything below it.
LONG RegDeleteKey(HKEY root, const std::string& subKey);
// Names of the subkeys and of the values of an open key, sorted.
LONG RegEnumKeys(HKEY key, std::vector<std::string>& names);
LONG RegEnumValues(HKEY key, std::vector<std::string>& names);

// Convenience readers and writers for whole values (root + key path).
std::optional<std::string> RegReadString(HKEY root, const std::string& subKey, const std::string& valueName);
std::optional<DWORD> RegReadDword(HKEY root, const std::string& subKey, const std::string& valueName);
// A number given as a DWORD value or as a string ("8000", "0x1F40"), as
// users write configuration by hand.
std::optional<DWORD> RegReadNumber(HKEY root, const std::string& subKey, const std::string& valueName);
std::optional<std::vector<BYTE>> RegReadBinary(HKEY root, const std::string& subKey, const std::string& valueName);
bool RegWriteString(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& value);
bool RegWriteDword(HKEY root, const std::string& subKey, const std::string& valueName, DWORD value);
bool RegWriteBinary(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::vector<BYTE>& value);

// The file in use now.
std::string RegistryFilePath();

}  // namespace corvane::platform::core
