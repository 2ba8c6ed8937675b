// The tree step's group tests, built once per parse from the tree table.
#include "skeletal/rules.h"

namespace skeletal {

namespace {

// Groups in the order the tree step tries them: pairs inside segment 1,
// inside segment 2, straddling at the inner ends, at the outer ends; then
// single bases at e0, e1, e2, e3.
constexpr int GROUP_ORDER[8] = {
    tag::GROUP_PAIR_SEGMENT1,        tag::GROUP_PAIR_SEGMENT2, tag::GROUP_PAIR_STRADDLE_INNER,
    tag::GROUP_PAIR_STRADDLE_OUTER,  tag::GROUP_SINGLE_E0,     tag::GROUP_SINGLE_E1,
    tag::GROUP_SINGLE_E2,            tag::GROUP_SINGLE_E3};

}  // namespace

TreeRules::TreeRules(const std::string& structure, const std::vector<int>& partner,
                     const std::vector<int>& codes, int first, int last)
    : m_s(structure.c_str()), m_partner(partner.data()), m_codes(codes.data()), m_first(first),
      m_last(last), m_tests{}
{
    for (int g = 0; g < 8; ++g) {
        const tag::AdjunctTree& t = tag::TAG::m_ATs[GROUP_ORDER[g]];
        GroupTest& test = m_tests[g];
        test.m_group = t.m_id;
        test.m_pair = t.m_kind == tag::AT_PAIR;
        test.m_first = tag::flagged_end(t.m_firstAt);
        test.m_second = test.m_pair ? tag::flagged_end(t.m_secondAt) : test.m_first;
        test.m_open = test.m_pair ? cOPEN[t.m_bracket] : '.';
        test.m_close = test.m_pair ? cCLOSE[t.m_bracket] : '.';
        for (int e = 0; e < 4; ++e) test.m_span[e] = t.m_span[e];
    }
}

}  // namespace skeletal
