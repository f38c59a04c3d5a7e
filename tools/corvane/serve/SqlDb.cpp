// Which backend a database URL names, and URLs fit to print.
#include "SqlDb.h"

namespace corvane::tool::serve {

std::string RedactUrl(const std::string& url) {
  // scheme://user:password@host...: the password goes.
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto at = url.find('@', scheme + 3);
  const auto colon = url.find(':', scheme + 3);
  std::string out = url;
  if (at != std::string::npos && colon != std::string::npos && colon < at)
    out = url.substr(0, colon + 1) + "***" + url.substr(at);
  // password=... as a query parameter
  const auto pw = out.find("password=");
  if (pw != std::string::npos) {
    const auto end = out.find('&', pw);
    out = out.substr(0, pw + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
  }
  return out;
}

std::unique_ptr<SqlDb> OpenSqlDb(const std::string& url, std::string* error) {
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) return OpenPostgres(url, error);
  std::string path = url;
  if (path.rfind("sqlite://", 0) == 0)
    path = path.substr(9);
  else if (path.rfind("sqlite:", 0) == 0)
    path = path.substr(7);
  if (path.empty()) {
    *error = "no database file in '" + url + "'";
    return nullptr;
  }
  return OpenSqlite(path, error);
}

}  // namespace corvane::tool::serve
