/*
 * Tests FollowStep, which moves a front point by a displacement and drags a rear point after it
 * under one of two rules, selected by FollowMode. The state sits in the module's globals Front,
 * Rear, Body and FollowMode, so each case places it first, steps, then reads the globals back.
 * Expected values come from literals or from ModelStep, which repeats the step in a chosen
 * arithmetic. The failure cases also pin down how far a step had got when it threw.
 */
#include "Fysica.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ExtendedTesting.h"
#include "FloatEnv.h"
#include "RuleModel.h"

namespace {

::testing::AssertionResult Same(TVector got, TVector want) {
  // Compares bytes, so 0 and -0 count as different and a last-bit slip fails.
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got (" << got.x << ", " << got.y << "), want ("
                                       << want.x << ", " << want.y << ")";
}

::testing::AssertionResult Near(TVector got, TVector want, double tol) {
  // The tolerance holds for each component separately, and a NaN fails because both comparisons
  // must be true.
  if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << "), want (" << want.x << ", "
                                       << want.y << ") within " << tol;
}

double Distance(TVector a, TVector b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Each case starts from a known follower state and leaves the module clean.
class Follower : public ::testing::Test {
 protected:
  void SetUp() override { Place({0, 0.5}, {0.5, 0}, 0); }
  void TearDown() override { Place({0, 0}, {0, 0}, 0); }
  static void Place(TVector front, TVector body, int32_t mode) {
    Front = front;
    Body = body;
    // Rear is derived, so Front and Body must be set before it: front (0, 0.5) with body (0.5, 0)
    // puts the rear at (-0.5, 0.5).
    Rear = SubVectors(Front, Body);
    FollowMode = mode;
  }
};

TEST_F(Follower, ConsoleStartToTheBit) {
  Place({1, 0}, {1, 0}, 0);
  const TVector v{0.1, 0};
  FollowStep(v);
  EXPECT_TRUE(Same(Front, {1.1, 0}));
  // Not 0.1: body plus step is stored as the double nearest 1.1, and taking the body length 1 off
  // that exposes its rounding error.
  EXPECT_TRUE(Same(Rear, {0.10000000000000009, 0}));
  EXPECT_TRUE(Same(Body, {1, 0}));
  FollowStep(v);
  EXPECT_TRUE(Same(Front, {1.2000000000000002, 0}));
  EXPECT_TRUE(Same(Rear, {0.20000000000000018, 0}));
  FollowStep(v);
  EXPECT_TRUE(Same(Front, {1.3000000000000003, 0}));
  for (int step = 4; step <= 52; ++step) FollowStep(v);
  EXPECT_TRUE(Same(Front, {6.199999999999995, 0}));
  EXPECT_TRUE(Same(Rear, {5.199999999999999, 0}));
  EXPECT_TRUE(Same(Body, {1, 0}));
}

// One step as the documented rules make it from the vector operations, in N.
struct FollowerState {
  TVector front, rear, body;
};
template <class N>
FollowerState ModelStep(FollowerState f, int32_t mode, TVector v) {
  using namespace rule_model;
  // Both rules use the old body plus the step. Mode 0 shortens or stretches that sum to the body
  // length and moves the rear by the remainder; mode 1 moves the rear along the old body by the
  // change in length.
  const TVector t = Add<N>(f.body, v);
  const TVector d = mode == 0 ? Sub<N>(t, Scale<N>(Unit<N>(t), Length<N>(f.body)))
                              : Sub<N>(Scale<N>(Unit<N>(f.body), Length<N>(t)), f.body);
  f.rear = Add<N>(f.rear, d);
  f.front = Add<N>(f.front, v);
  // Needs the front and rear just updated, while the length still comes from the old body, so the
  // body turns without being resized.
  f.body = Scale<N>(Unit<N>(Sub<N>(f.front, f.rear)), Length<N>(f.body));
  return f;
}

TEST_F(Follower, StepsRoundOnceWhereTwiceDiffers) {
  const TVector v{0.1, 0.1};
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    FollowerState once{{0, 0.5}, {-0.5, 0.5}, {0.5, 0}}, twice = once;
    Place(once.front, once.body, mode);
    for (int step = 1; step <= 10; ++step) {
      // Each model continues from its own previous result, so their rounding differences can build
      // up over the ten steps.
      once = ModelStep<rule_model::Ext>(once, mode, v);
      twice = ModelStep<rule_model::Plain>(twice, mode, v);
      FollowStep(v);
      ASSERT_TRUE(Same(Front, once.front)) << "front after step " << step;
      ASSERT_TRUE(Same(Rear, once.rear)) << "rear after step " << step;
      ASSERT_TRUE(Same(Body, once.body)) << "body after step " << step;
    }
    // Guards the test itself: if both models ended alike, matching the first would prove nothing
    // about rounding.
    EXPECT_FALSE(Same(once.rear, twice.rear) && Same(once.body, twice.body)) << "one rounding and two agree";
  }
}

TEST_F(Follower, SidewaysStepUnderBothRules) {
  struct Case {
    int32_t mode;
    TVector rear, body;
    double distance;
  };
  // With t = (0.5, 0.1) of length 0.50990, mode 0 moves the rear by t - 0.5 * t/|t| = (0.00971,
  // 0.00194), and mode 1 by (0.50990 - 0.5, 0) = (0.00990, 0).
  const Case cases[] = {
      {0, {-0.4902903, 0.5019419}, {0.4902903, 0.0980581}, 0.5},
      {1, {-0.4900980, 0.5}, {0.4899059, 0.0999608}, 0.5001961},
  };
  for (const Case& c : cases) {
    Place({0, 0.5}, {0.5, 0}, c.mode);
    FollowStep({0, 0.1});
    SCOPED_TRACE(c.mode);
    EXPECT_TRUE(Same(Front, {0, 0.6}));
    EXPECT_TRUE(Near(Rear, c.rear, 1e-7));
    EXPECT_TRUE(Near(Body, c.body, 1e-7));
    // Pulling keeps the distance at 0.5 to within a rounding; rolling does not, and its expected
    // value is only given to seven decimals.
    EXPECT_NEAR(Distance(Front, Rear), c.distance, c.mode == 0 ? 1.2e-16 : 1e-7);
    // Body keeps its length and points at the new front.
    EXPECT_NEAR(std::hypot(Body.x, Body.y), 0.5, 2.3e-16);  // within two ulps
    EXPECT_NEAR(std::atan2(Body.y, Body.x), std::atan2(Front.y - Rear.y, Front.x - Rear.x), 1e-15);
  }
  // The roll rule moves the rear only along the old body axis.
  EXPECT_EQ(Rear.y, 0.5);
}

TEST_F(Follower, StepsAlongTheBodyTranslateIt) {
  for (int32_t mode : {0, 1}) {
    Place({0, 0.5}, {0.5, 0}, mode);
    FollowStep({-0.1, 0});
    // Doubles near 0.6 lie 1.1e-16 apart, so this tolerance admits no neighbour in x.
    EXPECT_TRUE(Near(Rear, {-0.6, 0.5}, 1e-16)) << mode;
    EXPECT_TRUE(Same(Body, {0.5, 0})) << mode;
    // A zero displacement leaves everything in place.
    TVector front = Front, rear = Rear, body = Body;
    FollowStep({0, 0});
    EXPECT_TRUE(Near(Front, front, 1e-16)) << mode;
    EXPECT_TRUE(Near(Rear, rear, 1e-16)) << mode;
    EXPECT_TRUE(Near(Body, body, 1e-16)) << mode;
  }
}

TEST_F(Follower, RollRuleDriftsFromTheBodyLength) {
  Place({0, 0.5}, {0.5, 0}, 1);
  // Body is rescaled to its own length at every step but the rear is not corrected, so the gap
  // grows from 0.5001961 after one step to about 0.50435 after ten.
  for (int i = 0; i < 10; ++i) FollowStep({0, 0.1});
  EXPECT_NEAR(Distance(Front, Rear), 0.50435, 5e-6);
  EXPECT_NEAR(std::hypot(Body.x, Body.y), 0.5, 1e-15);
}

TEST_F(Follower, FrontJumpingBackPastTheRear) {
  // Pulled: the rear swings round to the far side.
  Place({0, 0.5}, {0.5, 0}, 0);
  // Body plus step is (-0.25, 0), which scaled to length 0.5 is (-0.5, 0); the rear moves by the
  // difference, +0.25.
  FollowStep({-0.75, 0});
  EXPECT_TRUE(Same(Rear, {-0.25, 0.5}));
  EXPECT_TRUE(Same(Body, {-0.5, 0}));
  // Rolled: front and rear meet, the final turn fails after both moved.
  Place({0, 0.5}, {0.5, 0}, 1);
  // The length falls from 0.5 to 0.25, so the rear moves by -0.25 to -0.75, exactly where the
  // front lands, leaving no direction for the body.
  EXPECT_THROW(FollowStep({-0.75, 0}), EInvalidOp);
  EXPECT_TRUE(Same(Front, {-0.75, 0.5}));
  EXPECT_TRUE(Same(Rear, {-0.75, 0.5}));
  EXPECT_TRUE(Same(Body, {0.5, 0}));
}

TEST_F(Follower, UninitialisedStateFails) {
  // Rolled: UnitVector(Body) fails before anything moves.
  Place({0, 0}, {0, 0}, 1);
  EXPECT_THROW(FollowStep({0.1, 0}), EInvalidOp);
  EXPECT_TRUE(Same(Front, {0, 0}));
  EXPECT_TRUE(Same(Rear, {0, 0}));
  // Pulled: the final turn fails, with front and rear already moved by v.
  Place({0, 0}, {0, 0}, 0);
  // A zero body length makes the rear move by the whole step, so front and rear still coincide.
  EXPECT_THROW(FollowStep({0.1, 0}), EInvalidOp);
  EXPECT_TRUE(Same(Front, {0.1, 0}));
  EXPECT_TRUE(Same(Rear, {0.1, 0}));
  EXPECT_TRUE(Same(Body, {0, 0}));
}

TEST_F(Follower, PullRuleFailsWhenBodyPlusStepIsZero) {
  Place({0, 0.5}, {0.5, 0}, 0);
  EXPECT_THROW(FollowStep({-0.5, 0}), EInvalidOp);
  // The rear rule failed: nothing moved.
  EXPECT_TRUE(Same(Front, {0, 0.5}));
  EXPECT_TRUE(Same(Rear, {-0.5, 0.5}));
  EXPECT_TRUE(Same(Body, {0.5, 0}));
}

TEST_F(Follower, DisplacementMayBeOneOfTheModulesVectors) {
  Place({1, 2}, {0.5, 0}, 0);
  // Must be taken before the step, which overwrites Front.
  TVector expected = AddVectors(Front, Front);
  FollowStep(Front);  // copied before any state changes
  EXPECT_TRUE(Same(Front, expected));
}

}  // namespace
