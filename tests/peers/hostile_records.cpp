/*
 * Builds malformed panel-to-PC byte streams for tests, each a HostileRecord named after its case.
 * Header and Packet assemble packets field by field. AddFraming, AddFragments and AddTruncated
 * each append one family of cases, and HostileRecords calls them in that order.
 * HostileRecordsFromFiles loads more streams from a folder, and SetsUpUdp walks each loaded stream
 * packet by packet to drop those that set up the UDP side channel.
 */
#include "tests/peers/hostile_records.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/packet_header.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A header as the panel would write it, with every field chosen by the caller.
Bytes Header(uint16_t type, uint32_t length_word, uint8_t count = 1, uint8_t index = 0,
             uint32_t magic = PACKET_MAGIC) {
  // Field order is magic, a word of 1, type, fragment count, fragment index, the length word, then
  // two zero words, all little-endian; length_word is written as given, so it can disagree with
  // the bytes that follow.
  Bytes out;
  wire::AppendLe32(out, magic);
  wire::AppendLe32(out, 1);
  wire::AppendLe16(out, type);
  out.push_back(count);
  out.push_back(index);
  wire::AppendLe32(out, length_word);
  wire::AppendLe32(out, 0);
  wire::AppendLe32(out, 0);
  return out;
}

Bytes Packet(uint16_t type, const Bytes& payload, uint8_t count = 1, uint8_t index = 0) {
  // The length word matches the real payload, so any hostility comes only from type, payload,
  // count and index.
  Bytes out = Header(type, static_cast<uint32_t>(payload.size()), count, index);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Every type the PC reads from a panel, with the bytes of its fixed fields.
struct ReadType {
  uint16_t type;
  size_t fixed;
};
// fixed is the byte count AddTruncated cuts below: MSG_KEY with 4 yields payloads of 0, 1, 2 and 3
// bytes.
constexpr ReadType kReadTypes[] = {
    {MSG_SCREEN_CODE, 1},          {MSG_RECEIVER_VERSION, 4},     {MSG_REVERSE_STOP, 0},
    {MSG_REVERSE_REFUSED, 4},      {MSG_REVERSE_CONTROL_STATE, 4}, {MSG_RECEIVER_LOCKED, 0},
    {MSG_REVERSE_CONTROL_ALLOWED, 0}, {MSG_SENDER_LIST, 2},      {MSG_SNAPSHOT_SWITCH, 4},
    {MSG_SPEECH_SWITCH, 4},        {MSG_SPLIT_SWITCH, 4},         {MSG_RECEIVER_SCREEN_SIZE, 8},
    {MSG_VIDEO_FRAME, 5},          {MSG_AUDIO_FRAME, 7},          {MSG_REMOTE_START, 0},
    {MSG_REMOTE_STOP, 0},          {MSG_CAPTURE_SETTINGS, 20},    {MSG_KEY, 4},
    {MSG_TOUCH_DOWN, 20},          {MSG_TOUCH_MOVE, 20},          {MSG_TOUCH_UP, 20},
    {MSG_CAMERA_QUERY, 4},         {MSG_BYOM_NOTICE_7012, 4},     {MSG_CAMERA_RECHECK, 0},
    {MSG_BYOM_NOTICE_7015, 4},     {MSG_CAMERA_VIDEO, 5},         {MSG_CAMERA_RELEASED, 4},
    {MSG_MIC_RECHECK, 0},          {MSG_BYOM_NOTICE_7025, 4},     {MSG_MIC_AUDIO, 7},
    {MSG_MIC_RELEASED, 4},         {MSG_RECEIVER_LEVEL, 4},       {MSG_BYOM_ENABLE, 0},
    {MSG_HEARTBEAT, 16},           {MSG_UDP_SETUP, 20},           {MSG_RESEND_PACKET, 12},
    {MSG_RESEND_RANGE, 20},        {MSG_RECEIVER_NAME, 1},
};

void AddFraming(std::vector<HostileRecord>& out) {
  const Bytes code = {'A', 'B', 'C', '1', '2', '3'};
  // A magic other than PACKET_MAGIC, followed by a 6-byte payload that matches its length word.
  Bytes bad_magic = Header(MSG_SCREEN_CODE, 6, 1, 0, 0x12000021);
  bad_magic.insert(bad_magic.end(), code.begin(), code.end());
  out.push_back({"bad magic", bad_magic, false, true});
  // Three headers' worth of zero bytes, so the magic is zero as well.
  out.push_back({"zeros", Bytes(kPacketHeaderSize * 3, 0), false, true});
  // The length claims more than follows; the next packets are taken as its payload.
  Bytes beyond = Header(MSG_SCREEN_CODE, 4096);
  beyond.insert(beyond.end(), code.begin(), code.end());
  const Bytes level = Packet(MSG_RECEIVER_LEVEL, {0, 0, 0, 4});
  beyond.insert(beyond.end(), level.begin(), level.end());
  out.push_back({"length beyond the data", beyond, false, true});
  Bytes cut = Header(MSG_KEY, 4);
  // Keeps 11 bytes: magic, the second word, type and count, stopping before the index byte.
  cut.resize(11);
  out.push_back({"header cut short", cut, false, true});
  out.push_back({"link id bits set", Packet(MSG_RECEIVER_LEVEL, {0, 0, 0, 4})});
  // Byte 19 is the top byte of the little-endian word at offset 16, just after the length word;
  // 0xF8 sets its top five bits and leaves the length and payload intact.
  out.back().bytes[16 + 3] |= 0xF8;
  // Largest packet a receive buffer holds: more than the audio buffer, within the video one.
  const size_t largest = TcpClient::kReceiveBufferSize - kPacketHeaderSize;
  out.push_back({"largest audio frame", Packet(MSG_AUDIO_FRAME, Bytes(largest, 0xFF))});
  out.push_back({"largest video frame", Packet(MSG_VIDEO_FRAME, Bytes(largest, 0))});
  out.push_back({"packet past the receive buffer", Header(MSG_VIDEO_FRAME, largest + 1), true, true});
  // Only a header, claiming 0x07FFFFFF bytes with none following.
  out.push_back({"huge length", Header(MSG_SENDER_LIST, 0x07FFFFFF), true, true});
  out.push_back({"zero-length video", Packet(MSG_VIDEO_FRAME, {})});
  out.push_back({"zero-length audio", Packet(MSG_AUDIO_FRAME, {})});
}

void AddFragments(std::vector<HostileRecord>& out) {
  for (uint16_t type : {MSG_VIDEO_FRAME, MSG_AUDIO_FRAME, MSG_SENDER_LIST}) {
    const Bytes piece(100, 0x41);
    // The type number goes into each name, keeping the three families' names distinct.
    const std::string t = std::to_string(type);
    // Count 2 with index 5, so the index lies past the last valid index of 1.
    out.push_back({"index past count " + t, Packet(type, piece, 2, 5)});
    out.push_back({"index 255 of 255 " + t, Packet(type, piece, 255, 255)});
    out.push_back({"count 0 " + t, Packet(type, piece, 0, 0)});
    out.push_back({"count 0 index 3 " + t, Packet(type, piece, 0, 3)});
    Bytes skipped = Packet(type, piece, 3, 1);  // no first fragment
    const Bytes last = Packet(type, piece, 3, 2);
    skipped.insert(skipped.end(), last.begin(), last.end());
    out.push_back({"no first fragment " + t, skipped});
    const Bytes first = Packet(type, piece, 3, 0);  // a new first before the old one ended
    Bytes restart = first;
    restart.insert(restart.end(), first.begin(), first.end());
    out.push_back({"first fragment twice " + t, restart});
    Bytes many;  // 255 fragments of 512 bytes: more than the audio buffer holds
    for (int i = 0; i < 255; ++i) {
      // Fragments are numbered 0 to 254 of a count of 255, and each one is filled with its own
      // index byte, giving 255*512 = 130560 payload bytes in all.
      const Bytes p = Packet(type, Bytes(512, static_cast<uint8_t>(i)), 255, static_cast<uint8_t>(i));
      many.insert(many.end(), p.begin(), p.end());
    }
    out.push_back({"255 fragments " + t, many});
  }
}

void AddTruncated(std::vector<HostileRecord>& out) {
  for (const ReadType& r : kReadTypes) {
    // Lengths run from 0 to fixed-1, all 0xFF; the max with 1 still yields one empty packet for
    // types with no fixed fields.
    for (size_t n = 0; n < std::max<size_t>(r.fixed, 1); ++n) {
      Bytes payload(n, 0xFF);
      out.push_back({"type " + std::to_string(r.type) + " cut to " + std::to_string(n),
                     Packet(r.type, payload)});
    }
  }
  // Fields at their limits, whole length.
  Bytes settings;
  // Five words make 20 bytes, the full fixed length listed for MSG_CAPTURE_SETTINGS, mixing 0,
  // 0x7FFFFFFF, 0x80000000 and 0xFFFFFFF0.
  for (uint32_t v : {0u, 0x7FFFFFFFu, 0x80000000u, 0u, 0xFFFFFFF0u}) wire::AppendLe32(settings, v);
  out.push_back({"capture settings at the limits", Packet(MSG_CAPTURE_SETTINGS, settings)});
  // These built-in cases keep their UDP set-up packets; only HostileRecordsFromFiles filters with
  // SetsUpUdp.
  out.push_back({"UDP set-up, fragment size 0", Packet(MSG_UDP_SETUP, UdpSetupPayload(9, 0, 7, 1))});
  out.push_back({"UDP set-up, huge fragment size",
                 Packet(MSG_UDP_SETUP, UdpSetupPayload(9, 0xFFFFFFFF, 7, 0xFFFFFFFF))});
  out.push_back({"resend with a huge mask",
                 Packet(MSG_RESEND_PACKET, ResendPacketPayload(MSG_VIDEO_FRAME, 0xFFFFFFFF,
                                                               std::vector<uint32_t>(4000, ~0u)))});
  out.push_back({"resend range backwards",
                 Packet(MSG_RESEND_RANGE, ResendRangePayload(MSG_AUDIO_FRAME, 0xFFFFFFFF, 0, 3))});
  // Opens an array, an object and a string, then ends on 0xFF, a byte that never occurs in UTF-8.
  out.push_back({"sender list of broken JSON", Packet(MSG_SENDER_LIST, {'[', '{', '"', 0xFF})});
}

// Whether a stream, cut at its packet boundaries, sets up the UDP side channel: a valid
// set-up only moves the traffic to a port no peer listens on, which is no hostility.
bool SetsUpUdp(const Bytes& stream) {
  size_t at = 0;
  // Each step moves past one header plus its declared length, so a packet with length 6 moves at
  // to the header right after its six payload bytes; fewer than a header's bytes left ends the
  // walk with false.
  while (stream.size() - at >= kPacketHeaderSize) {
    PacketHeader h;
    DecodePacketHeader(stream.data() + at, stream.size() - at, &h);
    // Past a bad magic no later boundary can be found, so the walk stops.
    if (h.magic != PACKET_MAGIC) return false;
    if (h.type == MSG_UDP_SETUP) return true;
    at += kPacketHeaderSize + h.length;
    // A declared length that runs past the end stops the walk without a set-up found.
    if (at > stream.size()) return false;
  }
  return false;
}

}  // namespace

std::vector<HostileRecord> HostileRecords() {
  std::vector<HostileRecord> out;
  AddFraming(out);
  AddFragments(out);
  AddTruncated(out);
  return out;
}

// A missing or unreadable folder gives an empty list.
std::vector<HostileRecord> HostileRecordsFromFiles(const std::string& folder) {
  std::vector<HostileRecord> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    // Skipping names that start with a dot drops . and .. as well as hidden files.
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  // Sorting gives the same record order on every run, whatever order readdir returns.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream file(folder + "/" + name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Files of four bytes or less are skipped; every other file loses its first four bytes before
    // use.
    if (bytes.size() <= 4) continue;
    bytes.erase(bytes.begin(), bytes.begin() + 4);
    // Streams that set up UDP are left out, for the reason given above SetsUpUdp.
    if (SetsUpUdp(bytes)) continue;
    out.push_back({name, std::move(bytes), false, true});
  }
  return out;
}

}  // namespace tolvane::test
