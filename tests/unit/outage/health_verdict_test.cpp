// How the shell judges a server by its health route's answer, the same way
// the bootstrap pages do.
#include "outage/health_verdict.hpp"

#include <gtest/gtest.h>

namespace shell_core::outage {
namespace {

using shell_platform::HttpAnswer;

TEST(HealthVerdict, JudgesTheAnswerAsThePagesDo) {
  struct Case {
    std::optional<HttpAnswer> answer;
    HealthVerdict verdict;
  };
  const std::string ok = R"({"status":"ok","service":"orlo-shop-server"})";
  const std::string recovering = R"({"status":"recovery","service":"orlo-shop-server"})";
  const Case cases[] = {
      {std::nullopt, HealthVerdict::down},
      {HttpAnswer{200, ok}, HealthVerdict::healthy},
      {HttpAnswer{204, ok}, HealthVerdict::healthy},
      {HttpAnswer{200, R"({"service":"another"})"}, HealthVerdict::foreign},
      {HttpAnswer{200, "<html>router</html>"}, HealthVerdict::foreign},
      {HttpAnswer{200, ""}, HealthVerdict::foreign},
      {HttpAnswer{200, R"(["orlo-shop-server"])"}, HealthVerdict::foreign},
      {HttpAnswer{503, recovering}, HealthVerdict::recovery},
      {HttpAnswer{503, R"({"status":"recovery","service":"another"})"}, HealthVerdict::foreign},
      {HttpAnswer{503, R"({"status":"starting","service":"orlo-shop-server"})"},
       HealthVerdict::down},
      {HttpAnswer{503, "Service Unavailable"}, HealthVerdict::down},
      {HttpAnswer{500, ok}, HealthVerdict::down},
      {HttpAnswer{404, ok}, HealthVerdict::down},
      {HttpAnswer{302, ""}, HealthVerdict::down},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(health_verdict(c.answer), c.verdict)
        << (c.answer ? std::to_string(c.answer->status) + " " + c.answer->body : "no answer");
  }
}

TEST(HealthVerdict, TheRouteIsUnderTheOrigin) {
  EXPECT_EQ(health_address("http://10.0.0.5:4200"), "http://10.0.0.5:4200/api/health");
}

}  // namespace
}  // namespace shell_core::outage
