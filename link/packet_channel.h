#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "link/packet_header.h"
#include "link/packet_sink.h"

namespace tolvane {

// Frames the messages of one class (video, audio or everything else): numbers them,
// keeps the last kHistorySize whole packets for the panel's resend requests and cuts
// payloads into fragments.
//
// Senders use BuildAndSend. BuildPacket and SendPacket, always called in that order
// with the same fragment size, are its two steps: the packet BuildPacket returns is
// borrowed and stays valid only until kHistorySize further builds on this channel, which
// other senders may make at any time unless the caller holds the channel.
class PacketChannel {
 public:
  static constexpr size_t kHistorySize = 30;
  static constexpr int32_t kMaxFragmentSize = 131072;
  static constexpr int kMaxFragments = 255;  // the header's count is 8 bits

  // Builds, records and sends one message with the channel held across both steps, so
  // concurrent senders can neither evict nor recycle the packet before it is out. -1 when
  // the message cannot be framed, else as SendPacket.
  int32_t BuildAndSend(uint16_t type, const uint8_t* payload, int32_t length,
                       int32_t fragment_size, uint32_t link_id, PacketSink& sink);

  // Fragments a message of this length takes; 0 when it cannot be framed: a fragment
  // size outside 1..kMaxFragmentSize, a negative length or one too long for the length
  // field, or more than kMaxFragments fragments.
  static int64_t FragmentCount(int32_t length, int32_t fragment_size);

  // nullptr (nothing numbered or kept) when FragmentCount is 0.
  const uint8_t* BuildPacket(uint16_t type, const uint8_t* payload, int32_t length,
                             int32_t fragment_size);

  // Sends a built packet (or, for a message of several fragments, the fragments whose
  // bit is set in mask: bit i%32 of word i/32; words past mask_words count as 0) with
  // link_id in every length word. Returns the bytes sent. On a stream any failed write
  // returns -1; on datagrams a failed write ends the message and the sum so far is
  // returned (negative when the first write failed).
  int32_t SendPacket(uint32_t link_id, PacketSink& sink, int32_t fragment_size,
                     const uint8_t* packet, const uint32_t* mask = nullptr,
                     size_t mask_words = 0);

  // Resends go out in the cut their packet was built with, whatever the link's size is
  // now: the headers carry the count of that cut, and a mask names its fragments. A
  // datagram sink carries only packets built for datagrams in a cut within its
  // FragmentLimit; the rest go by the stream.
  enum class ResendWay { kNone, kDatagrams, kStream };
  // How a resend of the kept packet with this sequence number goes next to `datagrams`;
  // kNone when the history does not hold it.
  ResendWay WayFor(uint32_t sequence, const PacketSink& datagrams) const;
  // The oldest kept sequence number with first <= sequence < end. With from_oldest first
  // becomes the oldest kept sequence; with to_newest end becomes the newest kept
  // sequence + 1. nullopt when none matches.
  std::optional<uint32_t> OldestInRange(uint32_t first, uint32_t end, bool from_oldest,
                                        bool to_newest) const;
  // Resend of the kept packet with this sequence number, as SendPacket with the mask.
  // 0 when the history does not hold it or the sink cannot carry it.
  int32_t ResendSequence(uint32_t sequence, uint32_t link_id, PacketSink& sink,
                         const uint32_t* mask, size_t mask_words);

  size_t HistoryCount() const;
  uint32_t NextSequence() const;

 private:
  int32_t SendWhole(uint32_t link_id, PacketSink& sink, PacketHeader header, uint8_t* packet);
  int32_t SendFragments(uint32_t link_id, PacketSink& sink, int32_t fragment_size,
                        PacketHeader header, const uint8_t* packet, const uint32_t* mask,
                        size_t mask_words);
  struct KeptPacket {
    std::vector<uint8_t> bytes;  // header and whole payload, no link id
    int32_t fragment_size = 0;   // the size its fragment count was computed with
    bool for_stream = false;     // built to go by the stream
  };

  static uint32_t SequenceOf(const KeptPacket& packet);
  static bool Carries(const PacketSink& sink, const KeptPacket& packet);
  const KeptPacket* FindLocked(uint32_t sequence) const;
  std::vector<uint8_t> TakeOldest(size_t size);

  static constexpr size_t kRecycleSlack = 65536;

  // Recursive: the resend path holds it across the look-up and SendPacket.
  mutable std::recursive_mutex lock_;
  uint32_t sequence_ = 0;
  std::list<KeptPacket> history_;  // oldest first; list keeps packets in place
  std::vector<uint8_t> scratch_;
};

}  // namespace tolvane
