/*
 * Parses the keyword syntax into terms of alternatives, indexes the result, and matches split
 * titles against it. TParser walks the text once, left to right, into TKeywordTerm values.
 * FromTerms counts alternatives and words for the limits, and Index builds a shared TKeywordIndex
 * that maps each literal word to the literal atoms holding it; wildcard atoms are kept aside and
 * scanned. MatchesWords uses a per-thread, stamped scratch space to count how many of each atom's
 * distinct words a title holds. Canonical and PositiveText write the same tree back out as text.
 */
#include "untKeywordQuery.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace {

// Control bytes, space and DEL separate tokens; bytes from 0x80 up are not blank, so UTF-8 text
// stays inside words.
bool IsBlank(unsigned char c)
{
    return c <= 0x20 || c == 0x7F;
}

// Every byte from 0x80 up counts as a word byte, so a multi-byte UTF-8 letter is never split; '*'
// counts only while reading the query.
bool IsWordByte(unsigned char c, bool keepWildcard)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c >= 0x80 || (keepWildcard && c == '*');
}

// ASCII-only lower-casing: non-ASCII bytes pass unchanged, so matching ignores case only for A to
// Z.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A word made only of wildcards still means "any word"; runs of '*' mean the same as one.
std::string CollapseStars(std::string word)
{
    // Example: "**a***" becomes "*a*", and a word made only of stars becomes "*".
    std::string out;
    out.reserve(word.size());
    for (char c : word)
        if (c != '*' || out.empty() || out.back() != '*')
            out += c;
    return out;
}

class TParser
{
public:
    explicit TParser(std::string_view text) : fText(text) {}

    // At top level, blanks, commas and stray ')' separate terms. Each term is a word, a quoted
    // phrase or a parenthesised group, optionally led by '-'. Example: -"red car" blue gives an
    // excluded phrase term and a required word term. A term whose alternatives come out empty,
    // such as "()" or "...", is dropped.
    std::vector<TKeywordTerm> Run()
    {
        std::vector<TKeywordTerm> terms;
        while (fPos < fText.size()) {
            const unsigned char c = fText[fPos];
            if (IsBlank(c) || c == ',' || c == ')') {
                ++fPos;
                continue;
            }
            bool exclude = false;
            // Any run of '-' excludes once. A dash followed by nothing, a blank or a comma is
            // dropped, so in "- ipod" the word stays required.
            if (c == '-') {
                exclude = true;
                while (fPos < fText.size() && fText[fPos] == '-')
                    ++fPos;
                if (fPos >= fText.size() || IsBlank(fText[fPos]) || fText[fPos] == ',')
                    continue;
            }
            TKeywordTerm term;
            term.exclude = exclude;
            const char d = fText[fPos];
            if (d == '(') {
                ++fPos;
                ReadGroup(term.alternatives);
            } else if (d == '"') {
                ++fPos;
                TKeywordAtom atom = ReadPhrase();
                if (!atom.words.empty())
                    term.alternatives.push_back(std::move(atom));
            } else {
                // A dash right before ')' arrives here with an empty word: the term is dropped,
                // and the next turn skips the ')'.
                TKeywordAtom atom = ReadWord(false);
                if (!atom.words.empty())
                    term.alternatives.push_back(std::move(atom));
            }
            if (!term.alternatives.empty())
                terms.push_back(std::move(term));
        }
        return terms;
    }

private:
    static TKeywordAtom AtomOf(std::string_view raw, bool phrase)
    {
        TKeywordAtom atom;
        // Splits with '*' kept, so "i-pod" gives two words and "ip*d" gives one wildcard word.
        atom.words = SplitWords(raw, true);
        for (std::string& w : atom.words)
            w = CollapseStars(std::move(w));
        // "i-pod" is one word to the user but two to the title splitter: keep them together.
        atom.phrase = phrase || atom.words.size() > 1;
        return atom;
    }

    TKeywordAtom ReadPhrase()
    {
        const std::size_t start = fPos;
        // Runs to the closing quote or, when there is none, to the end of the text; the quote is
        // consumed only when found.
        while (fPos < fText.size() && fText[fPos] != '"')
            ++fPos;
        TKeywordAtom atom = AtomOf(fText.substr(start, fPos - start), true);
        if (fPos < fText.size())
            ++fPos;
        return atom;
    }

    TKeywordAtom ReadWord(bool inGroup)
    {
        const std::size_t start = fPos;
        // A word ends at a blank, a comma, a parenthesis or a quote, so "a(b" reads "a" and then
        // opens a group.
        while (fPos < fText.size()) {
            const unsigned char c = fText[fPos];
            if (IsBlank(c) || c == ',' || c == '(' || c == ')' || c == '"')
                break;
            ++fPos;
        }
        std::string_view raw = fText.substr(start, fPos - start);
        // No exclusion is read inside a group; leading dashes there are dropped before splitting.
        if (inGroup)
            while (!raw.empty() && raw.front() == '-')
                raw.remove_prefix(1);
        return AtomOf(raw, false);
    }

    // Inside parentheses: alternatives separated by commas, each made of words and phrases
    // separated by blanks. A nested '(' is read as a blank.
    void ReadGroup(std::vector<TKeywordAtom>& alternatives)
    {
        // current gathers the words of one alternative, and pieces counts the words and phrases
        // merged into it. Example: (ipod, "i phone", zune player) gives [ipod], the phrase [i
        // phone] and the loose [zune player].
        TKeywordAtom current;
        int pieces = 0;
        auto close = [&] {
            if (!current.words.empty()) {
                // Several pieces lose their order: (red "big car") needs red, big and car
                // anywhere. A single piece keeps its own phrase flag, so ("big car") stays a
                // phrase.
                if (pieces > 1)
                    current.phrase = false;
                alternatives.push_back(std::move(current));
            }
            current = TKeywordAtom();
            pieces = 0;
        };
        while (fPos < fText.size()) {
            const unsigned char c = fText[fPos];
            // The first ')' ends the group even after a nested '('. In "(a (b) c)", the
            // alternative is the loose [a b], and c becomes a term of its own.
            if (c == ')') {
                ++fPos;
                break;
            }
            if (c == ',') {
                ++fPos;
                close();
                continue;
            }
            if (IsBlank(c) || c == '(') {
                ++fPos;
                continue;
            }
            TKeywordAtom piece;
            if (c == '"') {
                ++fPos;
                piece = ReadPhrase();
            } else {
                piece = ReadWord(true);
            }
            if (piece.words.empty())
                continue;
            if (pieces == 0)
                current.phrase = piece.phrase;
            ++pieces;
            for (std::string& w : piece.words)
                current.words.push_back(std::move(w));
        }
        // Also closes the last alternative when the text ends without a ')'.
        close();
    }

    std::string_view fText;
    std::size_t fPos = 0;
};

// The longest run of a wildcard word that holds no '*'.
std::string LiteralPart(const std::string& word)
{
    // Example: "ab*cde*f" gives "cde". On a tie the earlier run wins, so "ab*cd" gives "ab".
    std::string best, run;
    for (char c : word) {
        if (c == '*') {
            if (run.size() > best.size())
                best = run;
            run.clear();
        } else {
            run += c;
        }
    }
    return run.size() > best.size() ? run : best;
}

} // namespace

// The query's words, each with the alternatives it occurs in. A title is matched by looking up
// each of its words once and counting, per alternative, how many of its words were found.
struct TKeywordIndex
{
    // Marks a title word the query does not know; it equals no word id, since ids are dense from
    // 0.
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct TLiteralAtom
    {
        // Index of the term this atom belongs to, into exclude and into the scratch term stamps.
        std::uint32_t term;
        // For "big car big" as a phrase, distinct is 2, while sequence keeps all three ids.
        std::uint32_t distinct;              // distinct words it needs
        std::vector<std::uint32_t> sequence; // the words in order, for a phrase; else empty
    };
    struct TWildWord
    {
        std::string pattern;
        std::size_t minLength;
    };
    struct TWildAtom
    {
        std::uint32_t term;
        bool phrase;
        std::vector<TWildWord> words;
    };

    // Dense ids in order of first occurrence; only words of literal atoms enter this map, never
    // wildcard words.
    std::unordered_map<std::string, std::uint32_t> wordIds;
    // For each word id, the literal atoms that hold it; an atom is listed once per word, even if
    // the word repeats in it.
    std::vector<std::vector<std::uint32_t>> atomsOfWord; // by word id
    std::vector<TLiteralAtom> atoms;
    // Atoms with any '*'; MatchesWords tests each of them against the whole title.
    std::vector<TWildAtom> wildAtoms;
    std::vector<char> exclude; // by term
    // Set when some literal atom is a phrase of two or more words; only then does MatchesWords
    // record title word ids by position.
    bool hasPhrases = false;
};

namespace {

// Per-thread work space of MatchesWords, reused across titles and queries: each call takes a
// new stamp, so nothing has to be cleared.
struct TMatchScratch
{
    std::uint32_t stamp = 0;
    // wordStamp marks query words already seen in this title. atomStamp tells whether atomCount
    // holds a count from this call. termStamp marks the terms that hold.
    std::vector<std::uint32_t> wordStamp;
    std::vector<std::uint32_t> atomStamp;
    std::vector<std::uint32_t> atomCount;
    std::vector<std::uint32_t> termStamp;
    // The id of each title word by position, kNone for unknown words; filled only when the index
    // has phrases.
    std::vector<std::uint32_t> titleIds;
    // The title's distinct known word ids, in order of first occurrence.
    std::vector<std::uint32_t> present;

    // Grows the arrays to fit the index in use and never shrinks them, so arrays left longer by a
    // larger earlier query stay valid.
    void Begin(const TKeywordIndex& ix, std::size_t terms)
    {
        auto fit = [](std::vector<std::uint32_t>& v, std::size_t n) {
            if (v.size() < n)
                v.resize(n, 0);
        };
        fit(wordStamp, ix.atomsOfWord.size());
        fit(atomStamp, ix.atoms.size());
        fit(atomCount, ix.atoms.size());
        fit(termStamp, terms);
        // After 2^32 calls the stamp wraps to 0, and old marks could then equal new stamps. The
        // stamp arrays are therefore zeroed and counting restarts at 1. atomCount needs no
        // clearing, because it is reset whenever atomStamp is stale.
        if (++stamp == 0) {
            for (auto* v : {&wordStamp, &atomStamp, &termStamp})
                std::fill(v->begin(), v->end(), 0);
            stamp = 1;
        }
    }
};
// thread_local, so matching on several threads at once never shares this space.
thread_local TMatchScratch tScratch;

bool PhraseAt(const std::vector<std::uint32_t>& sequence, const std::vector<std::uint32_t>& ids)
{
    // Tries every start position. kNone entries never equal an id in sequence. Example: sequence
    // [3,5] in ids [7,3,5] matches at position 1.
    const std::size_t n = sequence.size();
    for (std::size_t i = 0; i + n <= ids.size(); ++i) {
        std::size_t j = 0;
        while (j < n && ids[i + j] == sequence[j])
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

bool WildWordMatches(const TKeywordIndex::TWildWord& w, const std::string& word)
{
    // The length test is a cheap filter before the full pattern match.
    return word.size() >= w.minLength && WildcardMatch(w.pattern, word);
}

bool WildAtomMatches(const TKeywordIndex::TWildAtom& atom, const std::vector<std::string>& words)
{
    // Loose atom: each pattern word needs some title word, and one title word may serve several
    // patterns.
    if (!atom.phrase) {
        for (const auto& aw : atom.words)
            if (std::none_of(words.begin(), words.end(),
                             [&](const std::string& w) { return WildWordMatches(aw, w); }))
                return false;
        return true;
    }
    const std::size_t n = atom.words.size();
    // Phrase atom: the patterns must match consecutive title words, in order.
    for (std::size_t i = 0; i + n <= words.size(); ++i) {
        std::size_t j = 0;
        while (j < n && WildWordMatches(atom.words[j], words[i + j]))
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

} // namespace

bool TKeywordAtom::HasWildcard() const
{
    for (const std::string& w : words)
        if (w.find('*') != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> SplitWords(std::string_view text, bool keepWildcard)
{
    std::vector<std::string> words;
    std::string current;
    // Example: "I-Pod 2*" gives "i", "pod", "2" without keepWildcard, and "i", "pod", "2*" with
    // it.
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsWordByte(c, keepWildcard)) {
            current += Lower(ch);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

bool WildcardMatch(std::string_view pattern, std::string_view word)
{
    if (pattern.find('*') == std::string_view::npos)
        return pattern == word;
    // Greedy match with one back-track point; each '*' must eat at least one character.
    std::size_t p = 0, w = 0;
    std::size_t starP = std::string_view::npos, starW = 0;
    // Example: pattern "a*c" against "abbc": the star takes the first 'b', then 'c' fails against
    // the second 'b', so the star takes one more character and 'c' matches. Pattern "a*" against
    // "a" ends with the star unused and fails.
    while (w < word.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starW = ++w; // the one character the star must take
        } else if (p < pattern.size() && pattern[p] == word[w]) {
            ++p;
            ++w;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            w = ++starW;
        } else {
            return false;
        }
    }
    if (p < pattern.size() && pattern[p] == '*' && starP != p)
        return false; // a trailing star with nothing left to take
    return p == pattern.size();
}

TKeywordQuery TKeywordQuery::Parse(std::string_view text)
{
    return FromTerms(TParser(text).Run());
}

TKeywordQuery TKeywordQuery::FromTerms(std::vector<TKeywordTerm> terms)
{
    TKeywordQuery query;
    query.fTerms = std::move(terms);
    // The counts serve WithinLimits. The index is built here once, and copies share it.
    for (const TKeywordTerm& t : query.fTerms) {
        query.fAlternatives += t.alternatives.size();
        for (const TKeywordAtom& a : t.alternatives)
            query.fWords += a.words.size();
    }
    query.Index();
    return query;
}

bool TKeywordQuery::WithinLimits() const
{
    return fTerms.size() <= kMaxTerms && fAlternatives <= kMaxAlternatives && fWords <= kMaxWords;
}

void TKeywordQuery::Index()
{
    // Example: the phrase "big car big" gets ids [0,1,0] as its sequence. Sorted and deduplicated,
    // these become [0,1], so distinct is 2 and the atom is listed under both words.
    auto ix = std::make_shared<TKeywordIndex>();
    auto idOf = [&](const std::string& w) {
        auto [it, added] =
            ix->wordIds.try_emplace(w, static_cast<std::uint32_t>(ix->wordIds.size()));
        if (added)
            ix->atomsOfWord.emplace_back();
        return it->second;
    };
    for (std::size_t t = 0; t < fTerms.size(); ++t) {
        ix->exclude.push_back(fTerms[t].exclude ? 1 : 0);
        for (const TKeywordAtom& atom : fTerms[t].alternatives) {
            if (atom.words.empty())
                continue;
            // Wildcard words cannot be looked up by exact text, so such atoms bypass the word
            // index.
            if (atom.HasWildcard()) {
                TKeywordIndex::TWildAtom wild{static_cast<std::uint32_t>(t), atom.phrase, {}};
                // Each '*' takes at least one character: no word shorter than the pattern fits.
                for (const std::string& w : atom.words)
                    wild.words.push_back({w, w.size()});
                ix->wildAtoms.push_back(std::move(wild));
                continue;
            }
            TKeywordIndex::TLiteralAtom literal{static_cast<std::uint32_t>(t), 0, {}};
            const auto a = static_cast<std::uint32_t>(ix->atoms.size());
            std::vector<std::uint32_t> ids;
            for (const std::string& w : atom.words)
                ids.push_back(idOf(w));
            // A one-word phrase is checked like a loose word, with no sequence.
            if (atom.phrase && ids.size() > 1) {
                literal.sequence = ids;
                ix->hasPhrases = true;
            }
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            literal.distinct = static_cast<std::uint32_t>(ids.size());
            for (std::uint32_t id : ids)
                ix->atomsOfWord[id].push_back(a);
            ix->atoms.push_back(std::move(literal));
        }
    }
    fIndex = std::move(ix);
}

int TKeywordQuery::RequiredCount() const
{
    // Zero for a query made only of excluded terms, such as "-case".
    int n = 0;
    for (const TKeywordTerm& t : fTerms)
        n += t.exclude ? 0 : 1;
    return n;
}

std::string TKeywordQuery::Canonical() const
{
    std::string out;
    // Expects each term to hold at least one alternative, as Run only keeps such terms. Example:
    // -(a b), "big car" and (x, y) print as -(a b) "big car" (x,y).
    for (const TKeywordTerm& t : fTerms) {
        if (!out.empty())
            out += ' ';
        if (t.exclude)
            out += '-';
        // A lone alternative of several loose words keeps its parentheses: "-(a b)" is not
        // "-a b".
        const bool group = t.alternatives.size() > 1 ||
                           (!t.alternatives[0].phrase && t.alternatives[0].words.size() > 1);
        if (group)
            out += '(';
        for (std::size_t a = 0; a < t.alternatives.size(); ++a) {
            const TKeywordAtom& atom = t.alternatives[a];
            if (a > 0)
                out += ',';
            if (atom.phrase)
                out += '"';
            for (std::size_t i = 0; i < atom.words.size(); ++i) {
                if (i > 0)
                    out += ' ';
                out += atom.words[i];
            }
            if (atom.phrase)
                out += '"';
        }
        if (group)
            out += ')';
    }
    return out;
}

bool TKeywordQuery::MatchesWords(const std::vector<std::string>& words) const
{
    // This return also keeps a default-made query, whose index is null, from being dereferenced.
    if (fTerms.empty())
        return true;
    const TKeywordIndex& ix = *fIndex;
    TMatchScratch& s = tScratch;
    s.Begin(ix, fTerms.size());
    const std::uint32_t stamp = s.stamp;

    // The title's words that the query knows, each once; for phrases, the ids in order.
    s.present.clear();
    if (ix.hasPhrases)
        s.titleIds.assign(words.size(), TKeywordIndex::kNone);
    // Words missing from the index cannot satisfy a literal atom and are skipped; a repeated title
    // word enters present only once.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto it = ix.wordIds.find(words[i]);
        if (it == ix.wordIds.end())
            continue;
        const std::uint32_t id = it->second;
        if (ix.hasPhrases)
            s.titleIds[i] = id;
        if (s.wordStamp[id] != stamp) {
            s.wordStamp[id] = stamp;
            s.present.push_back(id);
        }
    }
    // Each known word adds one to every literal atom holding it. An atom whose count reaches
    // distinct has all its words; a phrase then also needs its sequence in titleIds. A term that
    // holds is skipped from then on.
    for (std::uint32_t id : s.present)
        for (std::uint32_t a : ix.atomsOfWord[id]) {
            const TKeywordIndex::TLiteralAtom& atom = ix.atoms[a];
            if (s.termStamp[atom.term] == stamp)
                continue; // the term holds already
            if (s.atomStamp[a] != stamp) {
                s.atomStamp[a] = stamp;
                s.atomCount[a] = 0;
            }
            if (++s.atomCount[a] == atom.distinct &&
                (atom.sequence.empty() || PhraseAt(atom.sequence, s.titleIds)))
                s.termStamp[atom.term] = stamp;
        }
    // Wildcard atoms are tried only for terms that do not hold yet.
    for (const TKeywordIndex::TWildAtom& atom : ix.wildAtoms)
        if (s.termStamp[atom.term] != stamp && WildAtomMatches(atom, words))
            s.termStamp[atom.term] = stamp;

    // Fails when a required term does not hold, or when an excluded term does. Example: "red -car"
    // against "red car": both terms hold, and the excluded one fails the match.
    for (std::size_t t = 0; t < fTerms.size(); ++t)
        if ((s.termStamp[t] == stamp) == (ix.exclude[t] != 0))
            return false;
    return true;
}

bool TKeywordQuery::Matches(std::string_view text) const
{
    // Without keepWildcard, a '*' in the text separates words.
    return MatchesWords(SplitWords(text));
}

std::string TKeywordQuery::PositiveText() const
{
    std::string out;
    for (const TKeywordTerm& t : fTerms) {
        if (t.exclude)
            continue;
        std::vector<std::string> alternatives;
        bool unbounded = false;
        for (const TKeywordAtom& atom : t.alternatives) {
            std::string text;
            for (const std::string& w : atom.words) {
                // Example: "ip*d" sends "ip"; a plain one-letter word is kept as it is; "x*" and
                // "*" are left out.
                const std::string literal = w.find('*') == std::string::npos ? w : LiteralPart(w);
                if (literal.size() < 2 && literal.size() != w.size())
                    continue; // "*" or "a*": nothing useful to send
                if (!text.empty())
                    text += ' ';
                text += literal;
            }
            if (text.empty())
                unbounded = true;
            else
                alternatives.push_back(std::move(text));
        }
        // One alternative that cannot be written down makes the group match anything; leave
        // the whole term to the title check.
        if (unbounded || alternatives.empty())
            continue;
        if (!out.empty())
            out += ' ';
        // A single alternative goes out bare; several go out as "(ipod, zune player)".
        if (alternatives.size() == 1) {
            out += alternatives.front();
            continue;
        }
        out += '(';
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += alternatives[i];
        }
        out += ')';
    }
    return out;
}
