// Reader of unfolded RNA sequences in FASTA form, one record at a time.
#pragma once

#include <istream>
#include <string>

// Records start after ">"; the first word is the name, all further words
// joined make the sequence, a final "*" is dropped. With m_descriptions, the
// rest of the name's line is the record's description instead of sequence.
// A record text (or the text before the first ">") longer than MAX_RECORD
// characters puts the stream into the failed state. The reader reports
// nothing else: the caller tests the stream after each call, and finds in
// m_failure why it failed.
class Fasta {
public:
    static constexpr int MAX_RECORD = 4095;

    // Why the stream failed; the first failure counts.
    enum Failure {
        NONE,
        PREAMBLE_TOO_LONG,  // the text before the first ">"
        RECORD_TOO_LONG,    // a record's text; m_failedName is its first word
        NO_RECORD,          // nothing was left to read, as after a final ">"
        READ_ERROR,
    };

    std::istream& m_in;
    std::string m_sequence;
    std::string m_name;
    // The rest of the name's line, blanks around it removed; the sequence
    // holds it too unless m_descriptions is set.
    std::string m_description;
    bool m_descriptions = false;
    Failure m_failure = NONE;
    std::string m_failedName;

    // Binds the stream and skips it up to and including the first ">".
    explicit Fasta(std::istream& in);
    Fasta(const Fasta&) = delete;
    Fasta& operator=(const Fasta&) = delete;
    ~Fasta();

    // The next record's sequence, or "" when no record could be read (the
    // stream is then failed and m_name, m_sequence keep their values).
    const char* GetNextSeq();

    void ToUpper();
    void ToLower();
};
