#include "vardek_machine/loop_hand_over.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "sample_record.h"
#include "thread_allocations.h"

namespace {

using orvis::utils::LoopHandOver;
using queue_test::Sample;
using queue_test::SixJointSample;
using ::testing::ElementsAre;

std::vector<double> TakeAll(LoopHandOver<Sample>& hand_over) {
  std::vector<double> stamps;
  Sample out;
  while (hand_over.Take(out)) stamps.push_back(out.stamp);
  return stamps;
}

TEST(LoopHandOver, HandsOnInOrderAndAFullRingRefusesTheNewest) {
  LoopHandOver<Sample> hand_over(3, SixJointSample(0.0));
  std::vector<bool> offered;
  for (int k = 1; k <= 4; ++k) offered.push_back(hand_over.Offer(SixJointSample(k)));
  EXPECT_THAT(offered, ElementsAre(true, true, true, false));
  EXPECT_EQ(hand_over.Refused(), 1u);
  EXPECT_EQ(hand_over.Waiting(), 3u);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(1, 2, 3));

  // Freed slots take records again, round the ring.
  EXPECT_TRUE(hand_over.Offer(SixJointSample(5)));
  EXPECT_TRUE(hand_over.Offer(SixJointSample(6)));
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(5, 6));
  EXPECT_EQ(hand_over.Offered(), 5u);
  EXPECT_EQ(hand_over.Taken(), 5u);
}

TEST(LoopHandOver, TakeNewestPassesOverTheOlderRecords) {
  LoopHandOver<Sample> hand_over(4, SixJointSample(0.0));
  Sample out;
  EXPECT_FALSE(hand_over.TakeNewest(out));
  for (int k = 1; k <= 3; ++k) hand_over.Offer(SixJointSample(k));
  ASSERT_TRUE(hand_over.TakeNewest(out));
  EXPECT_EQ(out.stamp, 3.0);
  EXPECT_EQ(hand_over.Waiting(), 0u);
  EXPECT_EQ(hand_over.Taken(), 3u);
  hand_over.Offer(SixJointSample(4));
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(4));
}

// The producer's side is a real-time loop's: records shaped as the prototype go into fresh
// slots and into freed ones without an allocation.
TEST(LoopHandOver, OffersAllocateNothingOnTheOfferingThread) {
  LoopHandOver<Sample> hand_over(2, SixJointSample(0.0));
  const Sample record = SixJointSample(1.0);
  Sample out = SixJointSample(0.0);
  const std::size_t before = queue_test::ThreadAllocations();
  for (int round = 0; round < 3; ++round) {
    hand_over.Offer(record);
    hand_over.Offer(record);
    hand_over.Offer(record);  // refused
    hand_over.Take(out);
    hand_over.Take(out);
  }
  EXPECT_EQ(queue_test::ThreadAllocations() - before, 0u);
}

// Each record carries its number in every value: a record copied while its slot was written
// would show other numbers.
TEST(LoopHandOver, AConsumerThreadGetsTheRecordsWholeAndInOrder) {
  constexpr int kRecords = 20000;
  LoopHandOver<Sample> hand_over(16, SixJointSample(0.0));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 1; k <= kRecords; ++k) hand_over.Offer(SixJointSample(k));
    done.store(true);
  });
  std::vector<double> stamps;
  std::size_t torn = 0;
  Sample out;
  for (;;) {
    const bool finished = done.load();
    if (hand_over.Take(out)) {
      stamps.push_back(out.stamp);
      for (const std::vector<double>* list : {&out.joints, &out.velocities, &out.efforts}) {
        for (double value : *list) torn += value != out.stamp;
      }
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(stamps.size() + hand_over.Refused(), static_cast<std::size_t>(kRecords));
  for (std::size_t k = 1; k < stamps.size(); ++k) ASSERT_LT(stamps[k - 1], stamps[k]) << k;
}

}  // namespace
