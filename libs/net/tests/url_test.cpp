#include "net/url.hpp"

#include <gtest/gtest.h>

namespace strovant::net {
namespace {

TEST(UrlTest, ParsesAbsoluteUrlsIntoTheirParts) {
  auto url = Url::parse("https://qt.vendor.example/q=sh600000,sz000001");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "qt.vendor.example");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->path(), "/q=sh600000,sz000001");
  EXPECT_EQ(url->query(), std::nullopt);

  auto with_query = Url::parse("http://user:secret@127.0.0.1:8080/s3/?v=2&q=%E6");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->port(), 8080);
  EXPECT_EQ(with_query->query(), "v=2&q=%E6");
  EXPECT_EQ(with_query->origin(), "http://127.0.0.1:8080");

  for (const char* bad : {"", "   ", "/q=sh600000", "http://", "http://host:99999/", "a b://x"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

TEST(UrlTest, RebasingKeepsPathAndQuery) {
  auto url = Url::parse("https://web.vendor.example/appstock/app/newfqkline/get?param=sh600000,day,2024-03-01,,700,qfq");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->set_scheme("http"));
  ASSERT_TRUE(url->set_host("127.0.0.1"));
  ASSERT_TRUE(url->set_port(40123));
  EXPECT_EQ(url->to_string(), "http://127.0.0.1:40123/appstock/app/newfqkline/get?param=sh600000,day,2024-03-01,,700,qfq");
  ASSERT_TRUE(url->set_port(std::nullopt));
  EXPECT_EQ(url->to_string(), "http://127.0.0.1/appstock/app/newfqkline/get?param=sh600000,day,2024-03-01,,700,qfq");
  const Url copy = *url;
  EXPECT_FALSE(url->set_host("bad host"));
  EXPECT_EQ(url->host(), "127.0.0.1");
  EXPECT_EQ(copy.to_string(), url->to_string());
}

TEST(UrlTest, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "[::1]", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.example", "localhost.example", "",
                           "10.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(UrlTest, FormEncodingAsBrowsersWriteIt) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"v", "2"}, {"t", "all"}, {"c", "1"}, {"q", "浦发 a+b~*-._/&="}};
  EXPECT_EQ(form_urlencoded(pairs), "v=2&t=all&c=1&q=%E6%B5%A6%E5%8F%91+a%2Bb%7E*-._%2F%26%3D");
  EXPECT_EQ(form_urlencoded({}), "");
}

}  // namespace
}  // namespace strovant::net
