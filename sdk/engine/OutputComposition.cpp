#include "sdk/engine/OutputComposition.h"

int ComposeOutputPicture(const OutputCompositionInput& /*in*/, const OutputCompositionWork& /*work*/,
                         OutputCompositionResult* /*result*/) {
  return 0;
}
