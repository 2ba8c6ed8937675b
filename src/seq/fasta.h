// Reader of unfolded RNA sequences in FASTA form, one record at a time.
#pragma once

#include <istream>
#include <string>

// Records start after ">"; the first word is the name, all further words
// joined make the sequence, a final "*" is dropped. A record text (or the
// text before the first ">") longer than MAX_RECORD characters puts the
// stream into the failed state. The reader reports nothing else: the caller
// tests the stream after each call.
class Fasta {
public:
    static constexpr int MAX_RECORD = 4095;

    std::istream& m_in;
    std::string m_sequence;
    std::string m_name;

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
