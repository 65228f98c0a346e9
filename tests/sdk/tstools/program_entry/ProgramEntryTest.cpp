/*
 * Checks a fixed-capacity table of PID entries, searched by PID or by type, and a process-wide
 * snapshot that keeps copies of stream packets and of one sequence header. Each table test builds
 * its own zeroed table and compares returned pointers with addresses inside its array, so lookups
 * must hand out the entries themselves. The snapshot test instead uses the single shared object,
 * expects it empty and leaves it filled. Nothing in the process may save a piece before it, and a
 * second pass in the same process would fail.
 */
#include "sdk/tstools/ProgramEntry.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A table as the tools create it: every byte zero.
std::unique_ptr<ProgramEntryTable> EmptyTable() {
  auto table = std::make_unique<ProgramEntryTable>();
  // Clearing by bytes is valid only while the table stays trivially copyable; a member with its
  // own constructor would rule it out.
  std::memset(table.get(), 0, sizeof *table);
  return table;
}

TEST(ProgramEntryTable, EmptyTableFindsNothingAndAddsOnRequest) {
  auto table = EmptyTable();
  EXPECT_EQ(FindProgramEntry(table.get(), 0x100), nullptr);
  EXPECT_EQ(table->nCount, 0);
  ProgramEntry* entry = FindOrAddProgramEntry(table.get(), 0x100);
  ASSERT_EQ(entry, &table->entries[0]);
  EXPECT_EQ(entry->dwPid, 0x100u);
  EXPECT_EQ(table->nCount, 1);
  EXPECT_EQ(FindProgramEntry(table.get(), 0x100), entry);
  EXPECT_EQ(FindOrAddProgramEntry(table.get(), 0x100), entry);
  EXPECT_EQ(table->nCount, 1);
}

TEST(ProgramEntryTable, EntriesKeepTheOrderInWhichTheyWereAdded) {
  auto table = EmptyTable();
  // PID 0 equals the dwPid of every unused zeroed slot, so a search that ignored nCount would find
  // it without adding and the count would end at 5. The values are unsorted, which exposes a table
  // that reorders its entries.
  const int32_t pids[] = {0, 0x1FFF, 17, 0x100, 0x1FEF, 1};
  for (int32_t pid : pids) ASSERT_NE(FindOrAddProgramEntry(table.get(), pid), nullptr);
  ASSERT_EQ(table->nCount, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(table->entries[i].dwPid, static_cast<uint32_t>(pids[i]));
    EXPECT_EQ(FindProgramEntry(table.get(), pids[i]), &table->entries[i]);
  }
  EXPECT_EQ(FindProgramEntry(table.get(), 2), nullptr);
  EXPECT_EQ(FindProgramEntry(table.get(), -1), nullptr);
}

TEST(ProgramEntryTable, FullTableAddsNothingButStillFinds) {
  auto table = EmptyTable();
  for (int32_t i = 0; i < kProgramEntryCapacity; ++i) ASSERT_NE(FindOrAddProgramEntry(table.get(), 0x20 + i), nullptr);
  ASSERT_EQ(table->nCount, 100);
  EXPECT_EQ(FindOrAddProgramEntry(table.get(), 0x1000), nullptr);
  EXPECT_EQ(table->nCount, 100);
  // The search comes before the check for room: 0x20 + 99 is already in the last slot, so a full
  // table still returns it.
  EXPECT_EQ(FindOrAddProgramEntry(table.get(), 0x20 + 99), &table->entries[99]);
  EXPECT_EQ(FindOrAddProgramEntry(table.get(), 0x20), &table->entries[0]);
  EXPECT_EQ(table->nCount, 100);
}

TEST(ProgramEntryTable, LookupsStayWithinTheCount) {
  auto table = EmptyTable();
  // A tool's starting entries beyond the count it wrote are not entries.
  table->entries[0].dwPid = 0x30;
  table->entries[0].nType = kEntryPmt;
  table->entries[1].dwPid = 0x31;
  table->entries[1].nType = kEntryMpegVideo;
  table->nCount = 1;
  EXPECT_EQ(FindProgramEntry(table.get(), 0x31), nullptr);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryMpegVideo), nullptr);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryPmt), &table->entries[0]);

  // Counts that cannot be right are not followed past the room of the table.
  for (int32_t count : {-5, 1000}) {
    // A wrong count is left as it was, neither clamped nor reset, and the add is refused.
    table->nCount = count;
    EXPECT_EQ(FindOrAddProgramEntry(table.get(), 0x999), nullptr) << count;
    EXPECT_EQ(table->nCount, count);
  }
  table->nCount = 1000;
  // The same slot was hidden while the count was 1. With 1000 the search covers the table's 100
  // slots and stops there.
  EXPECT_EQ(FindProgramEntry(table.get(), 0x31), &table->entries[1]);
  EXPECT_EQ(FindProgramEntry(nullptr, 0), nullptr);
  EXPECT_EQ(FindOrAddProgramEntry(nullptr, 0), nullptr);
  EXPECT_EQ(FindProgramEntryByType(nullptr, 0), nullptr);
}

TEST(ProgramEntryTable, AddedEntryIsResetExceptItsCounterAndPcrFields) {
  auto table = EmptyTable();
  // Stack storage, so the add may only drop the pointer; freeing it would be invalid.
  uint8_t gather[4];
  ProgramEntry& slot = table->entries[0];
  // The filler makes any field the add forgets to reset show up as nonzero. nCount is still 0, so
  // this slot is the next one handed out.
  std::memset(&slot, 0x5A, sizeof slot);
  slot.pGather = gather;
  slot.nContinuityCounter = -1;
  slot.llPcrBase = 11;
  slot.llPcrExtension = 12;
  slot.llPreviousPcrBase = 13;
  slot.bPcrSeen = 1;
  slot.llPcrByteDistance = 14;
  slot.llLastPcrPosition = 15;
  slot.llAverageBitRate = 16;
  slot.llPcr = 17;
  slot.llPreviousPcr = 18;

  ProgramEntry* entry = FindOrAddProgramEntry(table.get(), 0x44);
  ASSERT_EQ(entry, &slot);
  EXPECT_EQ(entry->dwPid, 0x44u);
  EXPECT_EQ(entry->nPacketCount, 0);
  EXPECT_EQ(entry->nKind, 0);
  EXPECT_EQ(entry->nType, kEntryUnclassified);
  EXPECT_EQ(entry->bDone, 0);
  EXPECT_EQ(entry->pGather, nullptr);
  EXPECT_EQ(entry->nCapacity, 0);
  EXPECT_EQ(entry->nFill, 0);
  EXPECT_EQ(entry->bGathering, 0);
  EXPECT_EQ(entry->bHeaderFound, 0);
  // From here on the values set beforehand survive the add. In a zeroed table a new entry's
  // counter therefore starts at 0, and a tool that wants -1 has to write it itself.
  EXPECT_EQ(entry->nContinuityCounter, -1);
  EXPECT_EQ(entry->llPcrBase, 11);
  EXPECT_EQ(entry->llPcrExtension, 12);
  EXPECT_EQ(entry->llPreviousPcrBase, 13);
  EXPECT_EQ(entry->bPcrSeen, 1);
  EXPECT_EQ(entry->llPcrByteDistance, 14);
  EXPECT_EQ(entry->llLastPcrPosition, 15);
  EXPECT_EQ(entry->llAverageBitRate, 16);
  EXPECT_EQ(entry->llPcr, 17);
  EXPECT_EQ(entry->llPreviousPcr, 18);
}

TEST(ProgramEntryTable, FirstEntryOfAPidOrTypeWins) {
  auto table = EmptyTable();
  // The record task's table: video and audio; then entries that share a type
  // or (written by a tool directly) a PID.
  struct Start {
    uint32_t pid;
    int32_t type;
  };
  const Start starts[] = {{0x100, kEntryMpegVideo}, {0x101, kEntryMpeg2Audio}, {0x102, kEntryMpeg2Audio},
                          {0x100, kEntryAc3Audio},  {0x103, kEntryMpegVideo}};
  for (const Start& s : starts) {
    // Written directly because FindOrAddProgramEntry would return entry 0 for the second 0x100 and
    // never create the duplicate.
    ProgramEntry& e = table->entries[table->nCount++];
    e.dwPid = s.pid;
    e.nType = s.type;
  }
  EXPECT_EQ(FindProgramEntry(table.get(), 0x100), &table->entries[0]);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryMpegVideo), &table->entries[0]);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryMpeg2Audio), &table->entries[1]);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryAc3Audio), &table->entries[3]);
  EXPECT_EQ(FindProgramEntryByType(table.get(), kEntryPat), nullptr);
  // Lookups change nothing.
  EXPECT_EQ(table->nCount, 5);
  EXPECT_EQ(table->entries[3].dwPid, 0x100u);
}

TEST(StreamSnapshot, PiecesAreKeptForTheProcessWithinTheirRoom) {
  StreamSnapshot& snapshot = GetStreamSnapshot();
  EXPECT_EQ(&snapshot, &GetStreamSnapshot());
  EXPECT_EQ(snapshot.pPatPacket, nullptr);
  EXPECT_EQ(snapshot.pPmtPackets, nullptr);
  EXPECT_EQ(snapshot.nPmtPackets, 0);
  EXPECT_EQ(snapshot.pSequenceHeader, nullptr);

  std::vector<uint8_t> packet(188);
  // Byte 0 stays 0x47 while the other 187 bytes carry v, so the last byte tells which packet was
  // stored.
  auto fill = [&packet](uint8_t v) {
    packet.assign(188, v);
    packet[0] = 0x47;
  };
  fill(1);
  EXPECT_TRUE(SaveSnapshotPatPacket(packet.data()));
  fill(2);
  EXPECT_FALSE(SaveSnapshotPatPacket(packet.data()));  // the first stays
  ASSERT_NE(snapshot.pPatPacket, nullptr);
  EXPECT_EQ(snapshot.pPatPacket[0], 0x47);
  // The buffer now holds 2s, so a 1 here shows that the snapshot took a copy and not the caller's
  // pointer.
  EXPECT_EQ(snapshot.pPatPacket[187], 1);

  for (int i = 0; i < StreamSnapshot::kMaxPmtPackets; ++i) {
    fill(static_cast<uint8_t>(i));
    ASSERT_TRUE(SaveSnapshotPmtPacket(packet.data())) << i;
  }
  fill(0xEE);
  EXPECT_FALSE(SaveSnapshotPmtPacket(packet.data()));
  EXPECT_EQ(snapshot.nPmtPackets, 128);
  ASSERT_NE(snapshot.pPmtPackets, nullptr);
  // Packets lie back to back in saving order: packet 5 ends at byte 5 * 188 + 187 = 1127.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(snapshot.pPmtPackets[i * 188 + 187], static_cast<uint8_t>(i)) << i;

  std::vector<uint8_t> header(185, 0xB3);
  EXPECT_FALSE(SaveSnapshotSequenceHeader(header.data(), 185));
  EXPECT_EQ(snapshot.pSequenceHeader, nullptr);
  EXPECT_TRUE(SaveSnapshotSequenceHeader(header.data(), 184));
  EXPECT_EQ(snapshot.nSequenceHeaderBytes, 184);
  header.assign(20, 0x12);
  // A later header replaces the earlier one, unlike the PAT packet, and the stored length shrinks
  // with it from 184 to 20.
  EXPECT_TRUE(SaveSnapshotSequenceHeader(header.data(), 20));
  ASSERT_NE(snapshot.pSequenceHeader, nullptr);
  EXPECT_EQ(snapshot.nSequenceHeaderBytes, 20);
  EXPECT_EQ(snapshot.pSequenceHeader[19], 0x12);
  EXPECT_FALSE(SaveSnapshotSequenceHeader(nullptr, 4));
  EXPECT_FALSE(SaveSnapshotSequenceHeader(header.data(), -1));
  // Refused saves leave the previous header in place.
  EXPECT_EQ(snapshot.nSequenceHeaderBytes, 20);
}

}  // namespace
