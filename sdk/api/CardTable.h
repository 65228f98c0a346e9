// The table of the 16 cards that the library holds for the process, and the
// exported operations that need no dispatch object.
//
// Every entry has a state (empty, opening, open, open-failed, closing) and a
// count of the calls inside its card. An exported function reaches the card
// only through a CardCall, which counts itself in while the entry is open and
// out when it ends; in any other state the call gives 0 at once. CloseCard
// marks the entry closing, raises the engine's closing flag, waits for the
// calls inside to leave, and only then closes and deletes the card object.
// Opens and closes of one entry are serialised by the entry's own lock.
#pragma once

class CQm4400ruzplayCard;
class CQm4400ruzplaySdkApi;

namespace qm::api {

inline constexpr unsigned int kMaxCards = 16;

// Builds the card object on the first open of an index and opens the card.
// After a failed open the entry keeps the object, marked open-failed, for the
// next OpenCard to reuse; every other call on the index gives 0 meanwhile.
int OpenCard(unsigned int openArgument, unsigned int cardIndex);
// Closes the card, deletes its object and empties the entry, once no call is
// inside the card any more (new calls give 0 from the start of the close).
// Also releases what a failed open left.
int CloseCard(unsigned int cardIndex);
// Counts the cards present, without opening any.
int GetTotalCardNumber(int* count);
int GetSdkVersion(unsigned int* version);

// One call of an exported function on one card: while it lives, the card
// object of the index is not closed or deleted. Api() is null (and the call
// gives 0) for an index of 16 or more and for an entry that is not open: an
// empty entry, one being opened or closed (quietly), and one whose last open
// failed (with a log line naming the function, the card and the cause).
// Cost: one atomic add on entry and one on leaving.
class CardCall {
 public:
  CardCall(unsigned int cardIndex, const wchar_t* function);
  ~CardCall();
  CardCall(const CardCall&) = delete;
  CardCall& operator=(const CardCall&) = delete;

  CQm4400ruzplaySdkApi* Api() const { return m_pApi; }
  explicit operator bool() const { return m_pApi != nullptr; }

 private:
  unsigned int m_nCardIndex;
  CQm4400ruzplaySdkApi* m_pApi;  // set only while the call is counted in
};

// For tests, single-threaded: the card object of an index, or null (index 16
// or above, empty entry); the dispatch object of an open card, or null.
// Neither keeps the card from being closed.
CQm4400ruzplayCard* FindCard(unsigned int cardIndex);
CQm4400ruzplaySdkApi* FindCardApi(unsigned int cardIndex);

}  // namespace qm::api
