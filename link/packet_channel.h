#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "link/packet_header.h"
#include "link/packet_sink.h"

namespace tolvane {

// Frames the messages of one class (video, audio or everything else): numbers them,
// keeps the last kHistorySize whole packets for the panel's resend requests and cuts
// payloads into fragments.
//
// BuildPacket and SendPacket are always called in that order with the same fragment
// size. The packet BuildPacket returns is borrowed: it stays valid until kHistorySize
// further builds on this channel.
class PacketChannel {
 public:
  static constexpr size_t kHistorySize = 30;
  static constexpr int32_t kMaxFragmentSize = 131072;
  static constexpr int kMaxFragments = 255;  // the header's count is 8 bits

  // nullptr (nothing numbered or kept) when the fragment size is outside
  // 1..kMaxFragmentSize, the length is negative or too long for the length field, or the
  // payload would need more than kMaxFragments fragments.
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

  // Resend of the kept packet with this sequence number, as SendPacket with the mask.
  // 0 when the history does not hold it.
  int32_t ResendSequence(uint32_t sequence, uint32_t link_id, PacketSink& sink,
                         int32_t fragment_size, const uint32_t* mask, size_t mask_words);
  // Resend, whole, of the oldest kept packet with first <= sequence < end. With
  // from_oldest first becomes the oldest kept sequence; with to_newest end becomes the
  // newest kept sequence + 1. 0 when none matches.
  int32_t ResendOldestInRange(uint32_t first, uint32_t end, bool from_oldest, bool to_newest,
                              uint32_t link_id, PacketSink& sink, int32_t fragment_size);

  size_t HistoryCount() const;
  uint32_t NextSequence() const;

 private:
  int32_t SendWhole(uint32_t link_id, PacketSink& sink, uint8_t* packet);
  int32_t SendFragments(uint32_t link_id, PacketSink& sink, int32_t fragment_size,
                        const uint8_t* packet, const uint32_t* mask, size_t mask_words);
  uint8_t* FindLocked(uint32_t sequence);
  std::vector<uint8_t> TakeOldest(size_t size);

  static constexpr size_t kRecycleSlack = 65536;

  // Recursive: the resend path holds it across the look-up and SendPacket.
  mutable std::recursive_mutex lock_;
  uint32_t sequence_ = 0;
  std::list<std::vector<uint8_t>> history_;  // oldest first; list keeps packets in place
  std::vector<uint8_t> scratch_;
};

}  // namespace tolvane
