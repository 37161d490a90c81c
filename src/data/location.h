// Where a log database lives: a file of the site, or a database server named by a URL. One
// rule for each, shared by the command line (which creates and checks the database before
// serving), the configuration and the pages (which open it), so that all name one database in
// one spelling and share one pooled database.
#ifndef TESSALY_DATA_LOCATION_H_
#define TESSALY_DATA_LOCATION_H_

#include <string>
#include <string_view>

namespace tessaly::data {

// The database file's name inside its folder. The server never serves a file of this name.
inline constexpr const char* kDatabaseFileName = "logs.mdb";

// True when `location` names a database server (a "postgresql://" or "postgres://" URL)
// rather than a file.
inline bool IsDatabaseUrl(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// logs.mdb in the WebPath folder under the site's root folder, or beside the page when
// WebPath is empty. Backslashes in WebPath separate folders. Both folders are physical paths
// without a trailing separator; only the one that the rule uses is read.
std::string DatabaseFileFor(const std::string& root_folder, const std::string& page_folder,
                            std::string web_path);

// `url` as it may be shown in output and logs: the password of a connection URI
// ("postgresql://user:secret@host/db", or a "password=" parameter) replaced by "***".
std::string DisplayUrl(const std::string& url);

// A location as output and logs show it: a URL as DisplayUrl shows it, a file as it is.
std::string DisplayLocation(const std::string& location);

}  // namespace tessaly::data

#endif  // TESSALY_DATA_LOCATION_H_
