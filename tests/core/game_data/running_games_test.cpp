/*
 * Checks how process names become a sorted list of game ids, first in running_games_in and then
 * through detect_running_games, which fetches the names from the platform. A fake process list
 * replaces the system's, so the result does not depend on the test machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_data/running_games.h"
#include "support/platform_fakes.h"

namespace velorin::game_data {
namespace {

using Names = std::vector<std::string>;

TEST(RunningGames, ExactLowerCasedNamesDistinctAndSorted) {
  struct Case {
    Names processes;
    Names expected;
  };
  // The whole name has to match after lower-casing, so a missing .exe or a trailing space is
  // enough to lose it. Two programs of one game give a single id.
  const Case cases[] = {
      {{"Le Mans Ultimate.exe"}, {"lmu"}},
      {{"LE MANS ULTIMATE.EXE"}, {"lmu"}},
      {{"LeMansUltimate.exe"}, {}},
      {{"iRacingSim64DX11.exe"}, {"iracing"}},
      {{"iRacingSim64DX11"}, {}},
      {{"iracingsim64dx11_beta.exe", "iRacingSim.exe"}, {}},
      {{"acs.exe", "acs_x86.exe"}, {"ac"}},
      {{"F1_25.exe"}, {"f1"}},
      {{"f1_26.EXE"}, {"f1"}},
      {{"f1_25_trial.exe", "f1_26_trial.exe"}, {}},
      {{"Le Mans Ultimate.exe", "iRacingSim64DX11.exe", "F1_25.exe"}, {"f1", "iracing", "lmu"}},
      {{"F1_26.exe", "explorer.exe", "Le Mans Ultimate.exe", "acs.exe", "iRacingSim64DX11.exe", "F1_25.exe"},
       {"ac", "f1", "iracing", "lmu"}},
      {{"acs.exe "}, {}},
      {{"\xC3\x80" "CS.EXE"}, {}},  // only A to Z are lower-cased
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(running_games_in(c.processes), c.expected) << ::testing::PrintToString(c.processes);
  }
}

TEST(RunningGames, ReadsThePlatformProcessList) {
  testing::FakeProcessList processes({"bash", "acs.exe", "Le Mans Ultimate.exe"});
  EXPECT_EQ(detect_running_games(), (Names{"ac", "lmu"}));
  processes.set_unavailable();
  // An unreadable process list counts as no games.
  EXPECT_EQ(detect_running_games(), Names{});
}

}  // namespace
}  // namespace velorin::game_data
