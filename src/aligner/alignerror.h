// The aligner's refusal of one record, below every engine and the face: an
// irregular sequence, scores its cells could not hold, a band that holds no
// alignment, tables that hold no consistent derivation. The run goes on
// with the next record.
#pragma once

#include "base/error.h"

// KORVEL::Error.
class AlignError : public ::Error {
public:
    using ::Error::Error;
};
