#include "Registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::platform::core {

namespace {

constexpr const char* kKeyMarker = "__key__";
constexpr const char* kDefaultValue = "__default__";

struct RegistryState {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<QSettings> settings;
  std::map<HKEY, std::string> openKeys;  // handle -> normalised key path
  HKEY next = 0x1000;
};

RegistryState& State() {
  static RegistryState* s = new RegistryState;
  return *s;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// "Software\\Foo\\" -> "software/foo"
std::string NormaliseKey(const std::string& key) {
  std::string out;
  for (char c : Lower(key)) {
    char ch = c == '\\' ? '/' : c;
    if (ch == '/' && (out.empty() || out.back() == '/')) continue;
    out += ch;
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT: return "hkey_classes_root";
    case HKEY_CURRENT_USER: return "hkey_current_user";
    case HKEY_LOCAL_MACHINE: return "hkey_local_machine";
    case HKEY_USERS: return "hkey_users";
    default: return {};
  }
}

std::string ValueKey(const std::string& name) {
  std::string n = Lower(name);
  return n.empty() ? kDefaultValue : n;
}

// Caller holds the mutex. Reopens the file when the configured path changed
// and picks up what other processes wrote.
QSettings& Settings(RegistryState& s) {
  std::string path = RegistryFilePath();
  if (!s.settings || path != s.path) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    s.settings = std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
    s.path = path;
  } else {
    s.settings->sync();
  }
  return *s.settings;
}

// Resolves a handle (root or opened key) to its full normalised path.
bool KeyPath(RegistryState& s, HKEY key, std::string& path) {
  std::string root = RootName(key);
  if (!root.empty()) {
    path = root;
    return true;
  }
  auto it = s.openKeys.find(key);
  if (it == s.openKeys.end()) return false;
  path = it->second;
  return true;
}

bool KeyExists(QSettings& st, const std::string& path) {
  return st.contains(QString::fromStdString(path + "/" + kKeyMarker));
}

QString Encode(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_DWORD && size >= 4) {
    DWORD v;
    std::memcpy(&v, data, 4);
    return QString::asprintf("dword:%08x", v);
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string s(reinterpret_cast<const char*>(data), size);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    QString q = QString::fromStdString(s);
    if (q.startsWith("dword:") || q.startsWith("hex:") || q.startsWith("sz:")) q = "sz:" + q;
    return q;
  }
  QString out = "hex:";
  for (DWORD i = 0; i < size; ++i) {
    if (i) out += ',';
    out += QString::asprintf("%02x", data[i]);
  }
  return out;
}

// QSettings gives lists back for values with commas; join them again.
QString RawString(const QVariant& v) {
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(",");
  return v.toString();
}

void Decode(const QString& text, DWORD& type, std::vector<BYTE>& bytes) {
  bytes.clear();
  if (text.startsWith("dword:")) {
    type = REG_DWORD;
    DWORD v = text.mid(6).toUInt(nullptr, 16);
    bytes.resize(4);
    std::memcpy(bytes.data(), &v, 4);
  } else if (text.startsWith("hex:")) {
    type = REG_BINARY;
    for (const QString& part : text.mid(4).split(',', Qt::SkipEmptyParts))
      bytes.push_back(static_cast<BYTE>(part.trimmed().toUInt(nullptr, 16)));
  } else {
    type = REG_SZ;
    QString s = text.startsWith("sz:") ? text.mid(3) : text;
    std::string u = s.toStdString();
    bytes.assign(u.begin(), u.end());
    bytes.push_back(0);
  }
}

void MarkKey(QSettings& st, const std::string& path) {
  // Every level of the path exists once its child does.
  std::string p;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    p = path.substr(0, pos);
    st.setValue(QString::fromStdString(p + "/" + kKeyMarker), 1);
  }
}

}  // namespace

std::string RegistryFilePath() {
  if (const char* p = std::getenv("CORVANE_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.config";
  else
    base = "/tmp";
  return base + "/corvane/registry.ini";
}

LONG RegOpenKeyEx(HKEY root, const std::string& subKey, DWORD, DWORD, HKEY* result) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string base;
  if (!KeyPath(s, root, base)) return ERROR_INVALID_HANDLE;
  std::string sub = NormaliseKey(subKey);
  std::string path = sub.empty() ? base : base + "/" + sub;
  if (!sub.empty() && !KeyExists(Settings(s), path)) return ERROR_FILE_NOT_FOUND;
  HKEY h = s.next++;
  s.openKeys[h] = path;
  *result = h;
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY root, const std::string& subKey, HKEY* result) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string base;
  if (!KeyPath(s, root, base)) return ERROR_INVALID_HANDLE;
  std::string sub = NormaliseKey(subKey);
  std::string path = sub.empty() ? base : base + "/" + sub;
  QSettings& st = Settings(s);
  MarkKey(st, path);
  st.sync();
  if (st.status() != QSettings::NoError) return ERROR_ACCESS_DENIED;
  HKEY h = s.next++;
  s.openKeys[h] = path;
  *result = h;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (!RootName(key).empty()) return ERROR_SUCCESS;
  return s.openKeys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const std::string& valueName, DWORD* type, BYTE* data, DWORD* dataSize) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string path;
  if (!KeyPath(s, key, path)) return ERROR_INVALID_HANDLE;
  QSettings& st = Settings(s);
  QString k = QString::fromStdString(path + "/" + ValueKey(valueName));
  if (!st.contains(k)) return ERROR_FILE_NOT_FOUND;
  DWORD t;
  std::vector<BYTE> bytes;
  Decode(RawString(st.value(k)), t, bytes);
  if (type) *type = t;
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(bytes.size());
  if (data && *dataSize < need) {
    *dataSize = need;
    return ERROR_MORE_DATA;
  }
  // An empty value (an empty hex: list) has no bytes to copy; memcpy from
  // an empty vector's null data would be undefined even for 0 bytes.
  if (data && need > 0) std::memcpy(data, bytes.data(), need);
  *dataSize = need;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const std::string& valueName, DWORD type, const BYTE* data, DWORD dataSize) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string path;
  if (!KeyPath(s, key, path)) return ERROR_INVALID_HANDLE;
  if (type == REG_DWORD && dataSize < 4) return ERROR_INVALID_PARAMETER;
  QSettings& st = Settings(s);
  MarkKey(st, path);
  st.setValue(QString::fromStdString(path + "/" + ValueKey(valueName)), Encode(type, data, dataSize));
  st.sync();
  return st.status() == QSettings::NoError ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValue(HKEY key, const std::string& valueName) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string path;
  if (!KeyPath(s, key, path)) return ERROR_INVALID_HANDLE;
  QSettings& st = Settings(s);
  QString k = QString::fromStdString(path + "/" + ValueKey(valueName));
  if (!st.contains(k)) return ERROR_FILE_NOT_FOUND;
  st.remove(k);
  st.sync();
  return ERROR_SUCCESS;
}

LONG RegDeleteKey(HKEY root, const std::string& subKey) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string base;
  if (!KeyPath(s, root, base)) return ERROR_INVALID_HANDLE;
  std::string sub = NormaliseKey(subKey);
  if (sub.empty()) return ERROR_ACCESS_DENIED;
  std::string path = base + "/" + sub;
  QSettings& st = Settings(s);
  if (!KeyExists(st, path)) return ERROR_FILE_NOT_FOUND;
  st.remove(QString::fromStdString(path));
  st.sync();
  return ERROR_SUCCESS;
}

static LONG Enum(HKEY key, std::vector<std::string>& names, bool groups) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::string path;
  if (!KeyPath(s, key, path)) return ERROR_INVALID_HANDLE;
  QSettings& st = Settings(s);
  st.beginGroup(QString::fromStdString(path));
  const QStringList list = groups ? st.childGroups() : st.childKeys();
  st.endGroup();
  names.clear();
  for (const QString& n : list) {
    if (n == kKeyMarker) continue;
    names.push_back(n == kDefaultValue ? std::string() : n.toStdString());
  }
  std::sort(names.begin(), names.end());
  return ERROR_SUCCESS;
}

LONG RegEnumKeys(HKEY key, std::vector<std::string>& names) { return Enum(key, names, true); }
LONG RegEnumValues(HKEY key, std::vector<std::string>& names) { return Enum(key, names, false); }

static std::optional<std::vector<BYTE>> ReadRaw(HKEY root, const std::string& subKey, const std::string& name,
                                               DWORD wantType) {
  HKEY k;
  if (RegOpenKeyEx(root, subKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::vector<BYTE>> out;
  if (RegQueryValueEx(k, name, &type, nullptr, &size) == ERROR_SUCCESS && type == wantType) {
    std::vector<BYTE> bytes(size);
    if (RegQueryValueEx(k, name, &type, bytes.data(), &size) == ERROR_SUCCESS) {
      bytes.resize(size);
      out = std::move(bytes);
    }
  }
  RegCloseKey(k);
  return out;
}

std::optional<std::string> RegReadString(HKEY root, const std::string& subKey, const std::string& valueName) {
  auto raw = ReadRaw(root, subKey, valueName, REG_SZ);
  if (!raw) return std::nullopt;
  std::string s(raw->begin(), raw->end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::optional<DWORD> RegReadDword(HKEY root, const std::string& subKey, const std::string& valueName) {
  auto raw = ReadRaw(root, subKey, valueName, REG_DWORD);
  if (!raw || raw->size() < 4) return std::nullopt;
  DWORD v;
  std::memcpy(&v, raw->data(), 4);
  return v;
}

std::optional<DWORD> RegReadNumber(HKEY root, const std::string& subKey, const std::string& valueName) {
  if (auto d = RegReadDword(root, subKey, valueName)) return d;
  if (auto s = RegReadString(root, subKey, valueName)) {
    try {
      return DWORD(std::stoul(*s, nullptr, 0));
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<std::vector<BYTE>> RegReadBinary(HKEY root, const std::string& subKey, const std::string& valueName) {
  return ReadRaw(root, subKey, valueName, REG_BINARY);
}

static bool WriteRaw(HKEY root, const std::string& subKey, const std::string& name, DWORD type, const BYTE* data,
                     DWORD size) {
  HKEY k;
  if (RegCreateKeyEx(root, subKey, &k) != ERROR_SUCCESS) return false;
  bool ok = RegSetValueEx(k, name, type, data, size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

bool RegWriteString(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& value) {
  return WriteRaw(root, subKey, valueName, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>(value.size() + 1));
}

bool RegWriteDword(HKEY root, const std::string& subKey, const std::string& valueName, DWORD value) {
  return WriteRaw(root, subKey, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

bool RegWriteBinary(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::vector<BYTE>& value) {
  return WriteRaw(root, subKey, valueName, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

}  // namespace corvane::platform::core
