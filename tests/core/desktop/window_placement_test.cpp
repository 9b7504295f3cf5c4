#include "desktop/window_placement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace velorin::desktop {
namespace {

using Look = WindowPlacement::Look;

// A scale factor that rounds: the server may have a window one pixel off the place sent.
WindowPlacement placement() {
  return WindowPlacement([](PhysicalPosition seen, PhysicalPosition wanted) {
    return std::abs(seen.x - wanted.x) <= 1 && std::abs(seen.y - wanted.y) <= 1;
  });
}

TEST(WindowPlacement, ThePlaceSentIsTheAnswerUntilTheServerHasTheWindowThere) {
  auto window = placement();
  EXPECT_EQ(window.read(std::nullopt), std::nullopt);  // nothing known, nothing shown yet
  window.sent({400, 300});
  EXPECT_TRUE(window.on_its_way());
  // Just after the map the frame stands at the screen's origin: the place sent is still the answer.
  EXPECT_EQ(window.read(PhysicalPosition{0, 0}), (PhysicalPosition{400, 300}));
  EXPECT_EQ(window.look(PhysicalPosition{0, 0}), Look::watching);
  EXPECT_EQ(window.look(std::nullopt), Look::watching);
  EXPECT_EQ(window.look(PhysicalPosition{401, 300}), Look::arrived);
  EXPECT_FALSE(window.on_its_way());
  // Arrived where the scale factor lets it stand: the place sent stays the answer.
  EXPECT_EQ(window.read(PhysicalPosition{401, 300}), (PhysicalPosition{400, 300}));
  EXPECT_EQ(window.look(PhysicalPosition{401, 300}), Look::ended);
}

TEST(WindowPlacement, AReadThatFindsTheWindowThereEndsTheWatch) {
  auto window = placement();
  window.sent({10, 20});
  EXPECT_EQ(window.read(PhysicalPosition{10, 20}), (PhysicalPosition{10, 20}));
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.look(PhysicalPosition{10, 20}), Look::ended);
}

TEST(WindowPlacement, AWatchThatGivesUpLeavesNothingOnItsWay) {
  auto window = placement();
  window.sent({400, 300});
  // The window never settles anywhere (a window manager that keeps moving it), so no look decides.
  Look last = Look::watching;
  int looks = 0;
  while (last == Look::watching && looks < PLACEMENT_MAX_LOOKS + 10) {
    last = window.look(PhysicalPosition{looks % 2 == 0 ? 50 : 60, 70});
    ++looks;
  }
  EXPECT_EQ(last, Look::gave_up);
  EXPECT_EQ(looks, PLACEMENT_MAX_LOOKS + 1);
  EXPECT_FALSE(window.on_its_way());
  // The next read answers where the server has the window, not the place that never arrived.
  EXPECT_EQ(window.read(PhysicalPosition{60, 70}), (PhysicalPosition{60, 70}));
  EXPECT_EQ(window.look(PhysicalPosition{60, 70}), Look::ended);
}

TEST(WindowPlacement, AWatchOfAWindowNeverMappedGivesUpToo) {
  auto window = placement();
  window.sent({400, 300});
  for (int look = 0; look < PLACEMENT_MAX_LOOKS; ++look) ASSERT_EQ(window.look(std::nullopt), Look::watching);
  EXPECT_EQ(window.look(std::nullopt), Look::gave_up);
  EXPECT_FALSE(window.on_its_way());
  // Nothing seen yet: the place sent is all that is known.
  EXPECT_EQ(window.read(std::nullopt), (PhysicalPosition{400, 300}));
  EXPECT_EQ(window.read(PhysicalPosition{5, 6}), (PhysicalPosition{5, 6}));
}

TEST(WindowPlacement, AWindowKeptElsewhereIsSentAgainThenTakesThatPlace) {
  auto window = placement();
  window.sent({400, 300});
  const PhysicalPosition elsewhere{380, 300};
  int resends = 0;
  Look last = Look::watching;
  for (int look = 0; look < PLACEMENT_MAX_LOOKS && last != Look::kept_away; ++look) {
    last = window.look(elsewhere);
    if (last == Look::send_again) ++resends;
  }
  EXPECT_EQ(resends, PLACEMENT_RESENDS);
  EXPECT_EQ(last, Look::kept_away);
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.place(), elsewhere);
  EXPECT_EQ(window.read(std::nullopt), elsewhere);
}

TEST(WindowPlacement, TheFirstSendAgainComesAfterTheWindowStaysPutForTheSettleLooks) {
  auto window = placement();
  window.sent({400, 300});
  EXPECT_EQ(window.look(PhysicalPosition{0, 0}), Look::watching);  // first seen there
  for (int look = 1; look < PLACEMENT_SETTLE_LOOKS; ++look) {
    ASSERT_EQ(window.look(PhysicalPosition{0, 0}), Look::watching) << look;
  }
  EXPECT_EQ(window.look(PhysicalPosition{0, 0}), Look::send_again);
  EXPECT_TRUE(window.on_its_way());
}

TEST(WindowPlacement, ANewerMoveStartsTheWatchOver) {
  auto window = placement();
  window.sent({400, 300});
  for (int look = 0; look < PLACEMENT_MAX_LOOKS - 1; ++look) (void)window.look(std::nullopt);
  window.sent({800, 600});
  for (int look = 0; look < PLACEMENT_MAX_LOOKS - 1; ++look) ASSERT_EQ(window.look(std::nullopt), Look::watching);
  EXPECT_EQ(window.read(PhysicalPosition{0, 0}), (PhysicalPosition{800, 600}));
  EXPECT_EQ(window.look(PhysicalPosition{800, 600}), Look::arrived);
}

TEST(WindowPlacement, HidingEndsTheWatchAndTheNextShowGoesBackToTheKnownPlace) {
  auto window = placement();
  window.sent({400, 300});
  window.hidden(PhysicalPosition{0, 0});  // hidden before it got there: the place sent stays
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.look(std::nullopt), Look::ended);
  EXPECT_EQ(window.showing(), (PhysicalPosition{400, 300}));
  EXPECT_TRUE(window.on_its_way());
  EXPECT_EQ(window.look(PhysicalPosition{400, 300}), Look::arrived);
  // Hidden where the server had it: that place is the one the next show goes to.
  window.hidden(PhysicalPosition{120, 130});
  EXPECT_EQ(window.showing(), (PhysicalPosition{120, 130}));
}

TEST(WindowPlacement, AWindowWithNoPlaceIsShownWhereTheWindowManagerPutsIt) {
  auto window = placement();
  EXPECT_FALSE(window.placed());
  EXPECT_EQ(window.showing(), std::nullopt);
  EXPECT_TRUE(window.placed());
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.read(PhysicalPosition{33, 44}), (PhysicalPosition{33, 44}));
}

TEST(WindowPlacement, ADragEndsTheWatchAndTheDropIsThePlace) {
  auto window = placement();
  window.sent({400, 300});
  window.dragging();
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.look(PhysicalPosition{450, 320}), Look::ended);
  window.dropped({800, 350});
  EXPECT_FALSE(window.on_its_way());
  EXPECT_EQ(window.place(), (PhysicalPosition{800, 350}));
  EXPECT_EQ(window.read(std::nullopt), (PhysicalPosition{800, 350}));
}

}  // namespace
}  // namespace velorin::desktop
