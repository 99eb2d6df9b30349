// Plan-limit and login texts, and every form of reset time they carry, read in zones that
// are not the machine's.
#include "sessions/limit_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace korvo {
namespace {

// 2026-12-13T12:00:00Z.
constexpr uint64_t kRef = 1'797'163'200'000;

TEST(LimitText, KindsAndResetTimes) {
  // The machine's zone for the forms that name none.
  setenv("TZ", "America/New_York", 1);
  tzset();
  struct Case {
    const char* text;
    LimitNotice::Kind kind;
    std::optional<uint64_t> resets;
  } cases[] = {
      // 21:50 in Saigon (UTC+7) is 14:50 UTC, later the same day.
      {"You've hit your session limit · resets 9:50pm (Asia/Saigon)", LimitNotice::Kind::limit,
       kRef + (2 * 3600 + 50 * 60) * 1000ull},
      // 5am in Saigon is 22:00 UTC the day before: already past, so the next day's.
      {"You've hit your weekly limit · resets 5am (Asia/Saigon)", LimitNotice::Kind::limit,
       kRef + 10 * 3600 * 1000ull},
      // No zone: the machine's (New York, UTC-5 in December): 3pm there is 20:00 UTC.
      {"5-hour limit reached ∙ resets 3pm", LimitNotice::Kind::limit, kRef + 8 * 3600 * 1000ull},
      {"Claude AI usage limit reached|1797184800", LimitNotice::Kind::limit, 1'797'184'800'000ull},
      // Codex: a date and time in the machine's zone.
      {"You've hit your usage limit. Upgrade to Pro (https://openai.com/chatgpt/pricing) or try "
       "again at Dec 20th, 2026 3:09 PM.",
       LimitNotice::Kind::limit, 1'797'797'340'000ull},
      {"You've hit your usage limit. Try again at 2026-12-14T08:00:00Z.", LimitNotice::Kind::limit,
       1'797'235'200'000ull},
      {"You've hit your session limit", LimitNotice::Kind::limit, std::nullopt},
      {"You've hit your session limit · resets 9:50pm (Not/AZone)", LimitNotice::Kind::limit, std::nullopt},
      {"Please run /login · API Error: 401", LimitNotice::Kind::login, std::nullopt},
      {"Invalid API key · Please run /login", LimitNotice::Kind::login, std::nullopt},
      {"API Error: 529 Overloaded", LimitNotice::Kind::none, std::nullopt},
  };
  for (const Case& c : cases) {
    LimitNotice n = read_limit_notice(c.text, kRef);
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(n.resets_at_ms, c.resets) << c.text;
  }
  unsetenv("TZ");
  tzset();
}

TEST(LimitText, ZoneChangesAreHonoured) {
  // 1:30am in Berlin on 2026-03-29 falls before the change to summer time (UTC+1), 3:30am
  // after it (UTC+2).
  const uint64_t ref = 1'774'742'400'000;  // 2026-03-29T00:00:00Z
  EXPECT_EQ(parse_reset_time("1:30am (Europe/Berlin)", ref), 1'774'744'200'000ull);
  EXPECT_EQ(parse_reset_time("3:30am (Europe/Berlin)", ref), 1'774'747'800'000ull);
  EXPECT_FALSE(parse_reset_time("soon", ref));
  EXPECT_FALSE(parse_reset_time("25:00", ref));
  EXPECT_FALSE(parse_reset_time("9pm (../../etc/passwd)", ref));
}

}  // namespace
}  // namespace korvo
