#include "common/semver.h"

#include <gtest/gtest.h>

using ruri::SemVer;

TEST(SemVer, ParsesAndWritesBack) {
  for (const char* text : {"0.3.5", "1.0.0-alpha.1", "1.0.0+build.5", "2.1.3-rc.1+exp.sha.5114f85"}) {
    auto parsed = SemVer::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
  auto v = SemVer::parse("0.3.5");
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 5u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, RejectsMalformed) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                           "1..3", "1.2.3-a..b"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
  }
  EXPECT_EQ(*SemVer::parse("0.3.5"), *SemVer::parse("0.3.5"));
  EXPECT_LT(*SemVer::parse("0.3.5"), *SemVer::parse("0.3.5+1"));
}
