// What output and logs may show of a database URL: never its password.
#include <gtest/gtest.h>

#include "data/postgres.h"

namespace tessaly::data {
namespace {

TEST(DisplayUrlTest, HidesThePasswordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://tessaly:s3cret@db.internal:5432/site",
       "postgresql://tessaly:***@db.internal:5432/site"},
      {"postgresql://tessaly:p@ss@db/site", "postgresql://tessaly:***@db/site"},
      {"postgresql://db/site?user=t&password=s3cret&sslmode=require",
       "postgresql://db/site?user=t&password=***&sslmode=require"},
      {"host=db password=s3cret dbname=site", "host=db password=*** dbname=site"},
      {"postgresql://tessaly@db/site?host=/tmp", "postgresql://tessaly@db/site?host=/tmp"},
      {"postgresql:///site?host=/run/pg&user=a:b", "postgresql:///site?host=/run/pg&user=a:b"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(DisplayUrl(url), shown) << url;
}

}  // namespace
}  // namespace tessaly::data
