// Copyright (c) Kestrix developers.
//
// The streaming seed corpus (corpus/vela/) reaches what the fuzz target judges, so that even a
// short run starts from there: frames of every message code, and every condition of the I/O loop
// and outcome of the login (Met), as the target itself finds them. The seeds are judged against
// the full lists (messages.def, Met), never against themselves: a seed generator that loses a
// code or a condition fails here, also once the corpus has been made again.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "fuzz/vela_fuzz.h"

namespace kestrix::vela {
namespace {

Reach SeedsReach() {
  Reach reach;
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRIX_FUZZ_DIR "/corpus/vela")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input(std::istreambuf_iterator<char>(in), {});
    FuzzOne(input, reach);
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
  return reach;
}

TEST(VelaSeedsTest, CarryEveryMessageCode) {
  const Reach reach = SeedsReach();
#define KX_MESSAGE(name, code, fields) EXPECT_TRUE(reach.codes.test(code)) << #name;
#include "vela/messages.def"
}

// Every condition, in the order of Met.
constexpr std::pair<Met, const char*> kConditions[] = {
    {Met::kEndOfStream, "the I/O loop reads up to the stream's end"},
    {Met::kFailedRead, "the I/O loop meets a read that fails in the middle of a frame"},
    {Met::kBadFrame, "the I/O loop meets bytes that are no frame"},
    {Met::kSilence, "the silence limit ends the I/O loop"},
    {Met::kStopFlag, "the client's stop flag reaches the I/O loop"},
    {Met::kStopCommand, "the client's Shutdown command reaches the I/O loop"},
    {Met::kRefusedWrite, "the stream refuses a write"},
    {Met::kRefusedFlush, "the stream refuses a flush"},
    {Met::kFullRing, "the ring holds its events back"},
    {Met::kFullRingStop, "the client stops while the ring is full"},
    {Met::kFullRingRefused, "a write is refused while the ring is full"},
    {Met::kSlowConsumer, "the I/O loop sleeps while it waits for room in the ring"},
    {Met::kSlowConsumerStop, "the client stops while the I/O loop sleeps for room"},
    {Met::kConsumerGone, "the consumer has gone"},
    {Met::kCommandsClosed, "every command sender has gone"},
    {Met::kServerStop, "a DISCONNECTED for good ends the I/O loop"},
    {Met::kLoginAccepted, "the login is accepted"},
    {Met::kLoginRefused, "the login is refused"},
    {Met::kLoginServerError, "the login meets the server's ERROR"},
    {Met::kLoginTimedOut, "a read of the login times out"},
    {Met::kLoginFailedRead, "a read of the login fails"},
    {Met::kBarHigh, "a trade raises a derived bar's high"},
    {Met::kBarLow, "a trade lowers a derived bar's low"},
    {Met::kBarClose, "a trade moves a derived bar's close"},
    {Met::kBarRescaled, "a trade of another price type moves a derived bar's close"},
    {Met::kContractReassigned, "a CONTRACT gives an id another contract"},
};
static_assert(std::size(kConditions) == static_cast<size_t>(Met::kCount));

TEST(VelaSeedsTest, MeetEveryCondition) {
  const Reach reach = SeedsReach();
  for (size_t i = 0; i < std::size(kConditions); ++i) {
    const auto& [met, what] = kConditions[i];
    ASSERT_EQ(static_cast<size_t>(met), i) << what << ": listed out of order";
    EXPECT_TRUE(reach.met.test(i)) << "no seed meets it: " << what;
  }
}

}  // namespace
}  // namespace kestrix::vela
