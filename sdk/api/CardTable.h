// The table of the 16 cards that the library holds for the process, and the
// exported operations that need no dispatch object.
#pragma once

class CQm4400ruzplayCard;
class CQm4400ruzplaySdkApi;

namespace qm::api {

inline constexpr unsigned int kMaxCards = 16;

// Builds the card object on the first open of an index and opens the card.
int OpenCard(unsigned int openArgument, unsigned int cardIndex);
// Closes the card, deletes its object and empties the entry.
int CloseCard(unsigned int cardIndex);
// Counts the cards present, without opening any.
int GetTotalCardNumber(int* count);
int GetSdkVersion(unsigned int* version);

// The card object of an index, or null (index 16 or above, empty entry).
CQm4400ruzplayCard* FindCard(unsigned int cardIndex);
// The dispatch object of an index, or null: the frame of every other export.
CQm4400ruzplaySdkApi* FindCardApi(unsigned int cardIndex);

}  // namespace qm::api
