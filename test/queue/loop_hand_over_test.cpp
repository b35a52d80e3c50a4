#include "vardek_machine/loop_hand_over.h"

#include <gmock/gmock.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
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
using Clock = LoopHandOver<Sample>::Clock;

std::vector<double> TakeAll(LoopHandOver<Sample>& hand_over) {
  std::vector<double> stamps;
  Sample out;
  while (hand_over.Take(out)) stamps.push_back(out.stamp);
  return stamps;
}

void OfferRange(LoopHandOver<Sample>& hand_over, int first, int last) {
  for (int k = first; k <= last; ++k) hand_over.Offer(SixJointSample(k));
}

TEST(LoopHandOver, HandsOnInOrderAndAFullRingDropsTheOldest) {
  LoopHandOver<Sample> hand_over(3, SixJointSample(0.0));
  OfferRange(hand_over, 1, 5);
  EXPECT_EQ(hand_over.Waiting(), 3u);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(3, 4, 5));
  EXPECT_EQ(hand_over.Dropped(), 2u);

  // Round the ring again, and more than once round it.
  OfferRange(hand_over, 6, 7);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(6, 7));
  OfferRange(hand_over, 8, 15);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(13, 14, 15));
  EXPECT_EQ(hand_over.Offered(), 15u);
  EXPECT_EQ(hand_over.Taken(), 8u);
  EXPECT_EQ(hand_over.Dropped(), 7u);
  EXPECT_EQ(hand_over.Skipped(), 0u);
}

// The consumer's look at the oldest keeps it: the ring drops the ones after it instead.
TEST(LoopHandOver, TheOldestLookedAtStaysTheNextTaken) {
  LoopHandOver<Sample> hand_over(2, SixJointSample(0.0));
  Clock::time_point offered_at;
  EXPECT_FALSE(hand_over.OldestOfferedAt(offered_at));
  const Clock::time_point first = Clock::now();
  hand_over.Offer(SixJointSample(1), first);
  hand_over.Offer(SixJointSample(2), first + std::chrono::milliseconds(1));
  ASSERT_TRUE(hand_over.OldestOfferedAt(offered_at));
  EXPECT_EQ(offered_at, first);
  OfferRange(hand_over, 3, 5);
  ASSERT_TRUE(hand_over.OldestOfferedAt(offered_at));
  EXPECT_EQ(offered_at, first);
  EXPECT_EQ(hand_over.Waiting(), 3u);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(1, 4, 5));
  EXPECT_EQ(hand_over.Dropped(), 2u);
}

TEST(LoopHandOver, TakeNewestPassesOverTheOlderRecords) {
  LoopHandOver<Sample> hand_over(4, SixJointSample(0.0));
  Sample out;
  EXPECT_FALSE(hand_over.TakeNewest(out));
  const Clock::time_point newest = Clock::now();
  OfferRange(hand_over, 1, 2);
  hand_over.Offer(SixJointSample(3), newest);
  ASSERT_TRUE(hand_over.TakeNewest(out));
  EXPECT_EQ(out.stamp, 3.0);
  EXPECT_EQ(hand_over.TakenOfferedAt(), newest);
  EXPECT_EQ(hand_over.Skipped(), 2u);
  EXPECT_EQ(hand_over.Waiting(), 0u);
  EXPECT_FALSE(hand_over.TakeNewest(out));

  // The one looked at is passed over as well; alone, it is the newest.
  Clock::time_point offered_at;
  OfferRange(hand_over, 4, 5);
  ASSERT_TRUE(hand_over.OldestOfferedAt(offered_at));
  ASSERT_TRUE(hand_over.TakeNewest(out));
  EXPECT_EQ(out.stamp, 5.0);
  hand_over.Offer(SixJointSample(6));
  ASSERT_TRUE(hand_over.OldestOfferedAt(offered_at));
  ASSERT_TRUE(hand_over.TakeNewest(out));
  EXPECT_EQ(out.stamp, 6.0);
  EXPECT_EQ(hand_over.Skipped(), 3u);
  OfferRange(hand_over, 7, 8);
  EXPECT_THAT(TakeAll(hand_over), ElementsAre(7, 8));
  EXPECT_EQ(hand_over.Taken(), 5u);
}

// The producer's side is a real-time loop's: records shaped as the prototype go into the ring,
// also in place of dropped ones, without an allocation.
TEST(LoopHandOver, OffersAllocateNothingOnTheOfferingThread) {
  LoopHandOver<Sample> hand_over(2, SixJointSample(0.0));
  const Sample record = SixJointSample(1.0);
  Sample out = SixJointSample(0.0);
  const std::size_t before = queue_test::ThreadAllocations();
  for (int round = 0; round < 3; ++round) {
    hand_over.Offer(record);
    hand_over.Offer(record);
    hand_over.Offer(record);  // drops the first
    hand_over.Take(out);
    hand_over.TakeNewest(out);
  }
  EXPECT_EQ(queue_test::ThreadAllocations() - before, 0u);
}

// Takes each way in turn, handing each record got to `on_record`, until nothing is left once the
// producer is done.
template <typename OnRecord>
void TakeEachWayUntilDone(LoopHandOver<Sample>& hand_over, const std::atomic<bool>& done,
                          OnRecord on_record) {
  Sample out;
  Clock::time_point offered_at;
  for (std::uint64_t round = 0;; ++round) {
    const bool finished = done.load();
    bool took = false;
    if (round % 3 == 0) {
      took = hand_over.TakeNewest(out);
    } else if (round % 3 == 1) {
      took = hand_over.OldestOfferedAt(offered_at) && hand_over.Take(out);
    } else {
      took = hand_over.Take(out);
    }
    if (took) {
      on_record(out);
    } else if (finished) {
      return;
    } else {
      std::this_thread::yield();
    }
  }
}

// Each record carries its number in every value: a record copied while its slot was written
// would show other numbers. The producer runs far ahead of the small ring, so its offers drop
// records while the consumer takes them; whatever the consumer gets comes in order, whole, and
// ends with the last record offered.
TEST(LoopHandOver, AConsumerThreadGetsRecordsWholeInOrderAndTheLastOne) {
  constexpr int kRecords = 50000;
  LoopHandOver<Sample> hand_over(8, SixJointSample(0.0));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 1; k <= kRecords; ++k) hand_over.Offer(SixJointSample(k));
    done.store(true);
  });
  std::vector<double> stamps;
  std::size_t torn = 0;
  TakeEachWayUntilDone(hand_over, done, [&](const Sample& out) {
    stamps.push_back(out.stamp);
    for (const std::vector<double>* list : {&out.joints, &out.velocities, &out.efforts}) {
      for (double value : *list) torn += value != out.stamp;
    }
  });
  producer.join();
  EXPECT_EQ(torn, 0u);
  for (std::size_t k = 1; k < stamps.size(); ++k) ASSERT_LT(stamps[k - 1], stamps[k]) << k;
  ASSERT_FALSE(stamps.empty());
  EXPECT_EQ(stamps.back(), kRecords);
  EXPECT_EQ(hand_over.Taken(), stamps.size());
  EXPECT_EQ(hand_over.Taken() + hand_over.Skipped() + hand_over.Dropped(),
            static_cast<std::uint64_t>(kRecords));
}

// Both threads on one core: the producer is preempted anywhere in an offer, also between its
// swap into the ring and its count, while the consumer, a ring behind, takes from the very
// position being filled. Whatever it gets is newer than what it got before, and every record
// offered is accounted for once.
TEST(LoopHandOver, AConsumerOnTheProducersCoreNeverGetsAnOlderRecord) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int core = 0;
  while (!CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  CPU_SET(core, &one_core);
  const auto pin = [&one_core] {
    return pthread_setaffinity_np(pthread_self(), sizeof(one_core), &one_core) == 0;
  };

  constexpr int kRecords = 1000000;
  LoopHandOver<Sample> hand_over(256, SixJointSample(0.0));
  std::atomic<bool> done{false};
  std::atomic<bool> producer_pinned{false};
  std::atomic<bool> consumer_pinned{false};
  std::thread producer([&] {
    producer_pinned.store(pin());
    for (int k = 1; k <= kRecords; ++k) hand_over.Offer(SixJointSample(k));
    done.store(true);
  });
  std::thread consumer([&] {
    consumer_pinned.store(pin());
    double last = 0.0;
    std::size_t older = 0;
    TakeEachWayUntilDone(hand_over, done, [&](const Sample& out) {
      older += out.stamp <= last;
      last = out.stamp;
      EXPECT_LE(hand_over.Waiting(), 256u);
    });
    EXPECT_EQ(older, 0u);
    EXPECT_EQ(last, kRecords);
  });
  producer.join();
  consumer.join();
  ASSERT_TRUE(producer_pinned.load() && consumer_pinned.load());
  EXPECT_EQ(hand_over.Taken() + hand_over.Skipped() + hand_over.Dropped(), hand_over.Offered());
  EXPECT_EQ(hand_over.Offered(), static_cast<std::uint64_t>(kRecords));
}

}  // namespace
