/*
 * Pins down which lines of server output parse_milestone_line turns into a BootMilestone and which
 * it answers with nullopt. A table of LineCase values feeds one parameterised test that compares
 * the whole optional, so error and detail count as much as step and state. Separate tests cover
 * nesting too deep to write out in the table, the JSON text made from a list of milestones, and
 * the length limit on a spawn error.
 */
#include "process/milestone_line_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell_core::process {
namespace {

// One row of the table; expected is nullopt when the line must be rejected. The name also becomes
// the suffix of the generated test, so it has to be unique in the table and made of letters,
// digits and underscores.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<BootMilestone> expected;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const LineCase& value, std::ostream* out) {
  *out << value.name;
}

// Wraps the milestone in the optional that the parser returns, so both sides compare directly. An
// error or detail left out stays nullopt, which is not equal to an empty string.
std::optional<BootMilestone> milestone(std::string step, std::string state,
                                       std::optional<std::string> error = std::nullopt,
                                       std::optional<std::string> detail = std::nullopt) {
  return BootMilestone{std::move(step), std::move(state), std::move(error), std::move(detail)};
}

class MilestoneLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(MilestoneLineTest, RecognisesOnlyBootReports) {
  EXPECT_EQ(parse_milestone_line(GetParam().line), GetParam().expected);
}

const std::string k600 = std::string(600, 'a');
// 511 ASCII bytes and then a two-byte character across byte 512.
const std::string kSplitCharacter = std::string(511, 'b') + "\xC3\xA9" + "tail";

// Step, error and detail are held to 512 bytes but state is not: 600 letters come back as 512 in
// step and error, and as 600 in state. The cut never splits a character: after 511 letters a
// two-byte character would fill bytes 512 and 513, so only the 511 letters stay. A repeated key
// counts by its last value even when that has the wrong type, so a string step followed by an
// object step rejects the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, MilestoneLineTest,
    testing::Values(
        LineCase{"minimal", R"({"orlo":"boot","step":"migrate","state":"start"})",
                 milestone("migrate", "start")},
        LineCase{"error_and_detail",
                 R"({"orlo":"boot","step":"db-open","state":"fail","error":"locked","detail":"x"})",
                 milestone("db-open", "fail", "locked", "x")},
        LineCase{"surrounding_white_space",
                 " \t{\"orlo\":\"boot\",\"step\":\"s\",\"state\":\"ok\"} \r", milestone("s", "ok")},
        LineCase{"other_keys_ignored",
                 R"({"x":[1,{"step":"no"}],"orlo":"boot","step":"listen","state":"ok","n":1.5})",
                 milestone("listen", "ok")},
        LineCase{"any_state_text_kept", R"({"orlo":"boot","step":"s","state":"weird"})",
                 milestone("s", "weird")},
        LineCase{"error_of_another_type_is_absent",
                 R"({"orlo":"boot","step":"s","state":"fail","error":42,"detail":null})",
                 milestone("s", "fail")},
        LineCase{"repeated_key_last_wins",
                 R"({"orlo":"boot","step":"a","step":"b","state":"ok","state":"fail"})",
                 milestone("b", "fail")},
        LineCase{"repeated_key_last_not_a_string",
                 R"({"orlo":"boot","step":"a","state":"ok","step":{"x":"y"}})", std::nullopt},
        LineCase{"step_cut_to_512",
                 "{\"orlo\":\"boot\",\"step\":\"" + k600 + "\",\"state\":\"" + k600 +
                     "\",\"error\":\"" + k600 + "\"}",
                 milestone(std::string(512, 'a'), k600, std::string(512, 'a'))},
        LineCase{"cut_before_split_character",
                 "{\"orlo\":\"boot\",\"step\":\"" + kSplitCharacter +
                     "\",\"state\":\"ok\",\"detail\":\"" + kSplitCharacter + "\"}",
                 milestone(std::string(511, 'b'), "ok", std::nullopt, std::string(511, 'b'))},
        LineCase{"escapes_decoded",
                 R"({"orlo":"boot","step":"s\u00e9","state":"ok","error":"a\nb"})",
                 milestone("s\xC3\xA9", "ok", "a\nb")},
        LineCase{"marker_other_value", R"({"orlo":"BOOT","step":"s","state":"ok"})", std::nullopt},
        LineCase{"marker_other_type", R"({"orlo":true,"step":"s","state":"ok"})", std::nullopt},
        LineCase{"marker_missing", R"({"step":"s","state":"ok"})", std::nullopt},
        LineCase{"step_missing", R"({"orlo":"boot","state":"ok"})", std::nullopt},
        LineCase{"step_not_string", R"({"orlo":"boot","step":1,"state":"ok"})", std::nullopt},
        LineCase{"state_missing", R"({"orlo":"boot","step":"s"})", std::nullopt},
        LineCase{"state_not_string", R"({"orlo":"boot","step":"s","state":["ok"]})", std::nullopt},
        LineCase{"array_document", R"([{"orlo":"boot","step":"s","state":"ok"}])", std::nullopt},
        LineCase{"string_document", R"("{\"orlo\":\"boot\"}")", std::nullopt},
        LineCase{"trailing_text", R"({"orlo":"boot","step":"s","state":"ok"} x)", std::nullopt},
        LineCase{
            "two_documents",
            R"({"orlo":"boot","step":"s","state":"ok"}{"orlo":"boot","step":"s","state":"ok"})",
            std::nullopt},
        LineCase{"truncated", R"({"orlo":"boot","step":"s","state":"ok")", std::nullopt},
        LineCase{"nested_marker_only", R"({"inner":{"orlo":"boot","step":"s","state":"ok"}})",
                 std::nullopt},
        LineCase{"free_text", "Server listening on 4200", std::nullopt},
        LineCase{"empty", "", std::nullopt},
        LineCase{"comment_not_json", R"({"orlo":"boot","step":"s","state":"ok"} // c)",
                 std::nullopt}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A parser that recurses once per level could run out of stack on 200000 open brackets, so the
// value of an ignored key has to be passed over without that. The milestone beside it must still
// come out.
TEST(MilestoneLineParser, DeepNestingInAnIgnoredKeyIsStillAMilestone) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parse_milestone_line(R"({"orlo":"boot","step":"s","state":"ok","x":)" + deep + "}"),
            milestone("s", "ok"));
  // The same depth without closing brackets is an unfinished document, which has to end in a plain
  // rejection.
  EXPECT_EQ(parse_milestone_line("{\"x\":" + std::string(200000, '[')), std::nullopt);
}

TEST(BootMilestoneJson, KeysInOrderAndAbsentFieldsAsNull) {
  // The list holds plain milestones, so value() takes the second one out of its optional.
  EXPECT_EQ(to_json_text(
                {spawn_succeeded(), milestone("migrate", "ok", std::nullopt, "3 applied").value()}),
            R"([{"step":"spawn","state":"ok","error":null,"detail":null},)"
            R"({"step":"migrate","state":"ok","error":null,"detail":"3 applied"}])");
  EXPECT_EQ(to_json_text({}), "[]");
}

// The 600-byte error is cut to 512 bytes, the same limit the parser puts on error text from the
// server.
TEST(BootMilestoneJson, SpawnFailureCarriesTheCutError) {
  EXPECT_EQ(spawn_failed(k600), milestone("spawn", "fail", std::string(512, 'a')));
}

}  // namespace
}  // namespace shell_core::process
