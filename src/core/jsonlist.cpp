/*
 * Parses a JSON text twice through the library's event interface, so that a large list member can
 * be taken out without holding the whole tree. Outliner runs first and records the top-level
 * members and how often the list's key occurs; ListReader is then given that count, so that only
 * the last occurrence yields elements. Both track the nesting with a Position. ListReader passes
 * the events inside an element to a Builder, gathers finished elements in rows_ and gives these to
 * the callback. Text in pieces goes through PieceIterator and must be supplied again from its
 * start for the second pass.
 */
#include "core/jsonlist.hpp"

#include <iterator>
#include <optional>

#include "core/text.hpp"

namespace kivo::json {

namespace {

using Builder = nlohmann::detail::json_sax_dom_parser<Value>;

// Follows where the parser is: how many containers are open, the key of the
// top-level member being read, and whether it is (the last occurrence of)
// the list member.
class Position {
public:
    Position(std::string_view listKey, size_t lastOccurrence) : listKey_(listKey), last_(lastOccurrence) {}

    size_t depth() const { return depth_; }
    // Directly inside the list member: its elements are read here.
    bool inList() const { return inList_ && depth_ == 2; }
    const std::string& key() const { return key_; }

    // Keys of nested objects are ignored, so key_ stays the top-level member's while its value is
    // read.
    void key(const std::string& k) {
        if (depth_ == 1) key_ = k;
    }
    // A top-level member's value starts; gives whether it is the list member.
    bool memberStarts() {
        if (depth_ != 1 || key_ != listKey_) return false;
        // Scalars count as well as containers, so both passes number a repeated member alike.
        ++occurrences_;
        return true;
    }
    // topIsObject keeps the elements of a top-level array from counting as members. The member
    // test comes before depth_ grows, as it looks at the depth outside the new container.
    void open(ValueType t, bool topIsObject) {
        bool member = depth_ == 1 && topIsObject && memberStarts();
        ++depth_;
        // In {"l":[1],"l":[2]} with last_ 2, the first array has occurrences_ 1 and is passed
        // over, the second has 2 and is read.
        if (member) inList_ = t == ValueType::array && (last_ == 0 || occurrences_ == last_);
    }
    // Leaving depth 2 ends a top-level member's container, so what follows is outside the list. A
    // container must be open, or depth_ would wrap; the parser pairs its starts and ends.
    void close() {
        if (depth_ == 2) inList_ = false;
        --depth_;
    }
    size_t occurrences() const { return occurrences_; }

private:
    std::string listKey_;
    size_t last_;  // the occurrence whose elements count; 0: each one
    size_t depth_ = 0;
    std::string key_;
    size_t occurrences_ = 0;
    bool inList_ = false;
};

// The first pass: checks the text and fills the outline, building nothing.
class Outliner {
public:
    Outliner(Outline& out, std::string_view listKey, size_t maxDepth) : out_(out), pos_(listKey, 0), max_(maxDepth) {}

    // The scalar handlers pass a maker instead of a Value, so one is built only for a top-level
    // member and not for the list's elements.
    bool null() { return scalar(ValueType::null, [] { return Value(nullptr); }); }
    bool boolean(bool b) { return scalar(ValueType::boolean, [b] { return Value(b); }); }
    bool number_integer(Value::number_integer_t v) {
        return scalar(ValueType::number_integer, [v] { return Value(v); });
    }
    bool number_unsigned(Value::number_unsigned_t v) {
        return scalar(ValueType::number_unsigned, [v] { return Value(v); });
    }
    bool number_float(Value::number_float_t v, const std::string&) {
        return scalar(ValueType::number_float, [v] { return Value(v); });
    }
    bool string(std::string& s) { return scalar(ValueType::string, [&s] { return Value(s); }); }
    bool binary(Value::binary_t&) { return scalar(ValueType::binary, [] { return Value::binary({}); }); }
    bool key(std::string& k) {
        pos_.key(k);
        return true;
    }
    bool start_object(std::size_t) { return open(ValueType::object); }
    bool end_object() {
        pos_.close();
        return true;
    }
    bool start_array(std::size_t) { return open(ValueType::array); }
    bool end_array() {
        pos_.close();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        // Copied out for outlineOf(), which builds the error after the parser has returned.
        message_ = ex.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& message() const { return message_; }

private:
    bool topIsObject() const { return out_.type == ValueType::object; }

    // Values below the list's own level go uncounted: in {"l":[1,[2,3]]} only 1 and the inner
    // array add to listSize.
    template <class Make>
    bool scalar(ValueType t, Make make) {
        if (pos_.depth() == 0) {
            out_.type = t;
        } else if (pos_.depth() == 1 && topIsObject()) {
            if (pos_.memberStarts()) {
                out_.listOccurrences = pos_.occurrences();
                // A scalar under the list's key replaces an earlier list, so {"l":[1,2],"l":5}
                // ends with a count of 0.
                out_.listSize = 0;
            }
            out_.members[pos_.key()] = t;
            out_.scalars[pos_.key()] = make();
        } else if (pos_.inList()) {
            ++out_.listSize;
        }
        return true;
    }

    bool open(ValueType t) {
        // With max_ 2, [[1]] passes and a third level does not. Returning false stops the parser
        // without a call of parse_error(), so message_ stays empty.
        if (pos_.depth() + 1 > max_) {
            tooDeep_ = true;
            return false;
        }
        if (pos_.depth() == 0) {
            out_.type = t;
        } else if (pos_.depth() == 1 && topIsObject()) {
            out_.members[pos_.key()] = t;
            // An earlier scalar of the same name must go: {"a":1,"a":[]} would otherwise still
            // show 1 for a.
            out_.scalars.erase(pos_.key());
        } else if (pos_.inList()) {
            ++out_.listSize;
        }
        // pos_.open() raises the occurrence count only for the list member, so a changed count
        // shows that one has just begun. Counting then restarts: {"l":[1,2],"l":[3]} ends with
        // listSize 1 and listOccurrences 2.
        size_t before = pos_.occurrences();
        pos_.open(t, topIsObject());
        if (pos_.occurrences() != before) {
            out_.listOccurrences = pos_.occurrences();
            out_.listSize = 0;
        }
        return true;
    }

    Outline& out_;
    Position pos_;
    size_t max_;
    bool tooDeep_ = false;
    std::string message_;
};

// The second pass, over a text whose top-level value is an object: builds
// each element of the list member and hands them on in batches.
class ListReader {
public:
    // fn is held by reference and must outlive the reader. A batch of 0 counts as 1.
    ListReader(std::string_view listKey, size_t lastOccurrence, size_t batch,
               const std::function<bool(std::vector<Value>&)>& fn)
        : pos_(listKey, lastOccurrence), batch_(std::max<size_t>(1, batch)), fn_(fn) {}

    bool null() { return scalar([] { return Value(nullptr); }, [](Builder& b) { return b.null(); }); }
    bool boolean(bool v) {
        return scalar([v] { return Value(v); }, [v](Builder& b) { return b.boolean(v); });
    }
    bool number_integer(Value::number_integer_t v) {
        return scalar([v] { return Value(v); }, [v](Builder& b) { return b.number_integer(v); });
    }
    bool number_unsigned(Value::number_unsigned_t v) {
        return scalar([v] { return Value(v); }, [v](Builder& b) { return b.number_unsigned(v); });
    }
    bool number_float(Value::number_float_t v, const std::string& s) {
        return scalar([v] { return Value(v); }, [v, &s](Builder& b) { return b.number_float(v, s); });
    }
    bool string(std::string& s) {
        return scalar([&s] { return Value(std::move(s)); }, [&s](Builder& b) { return b.string(s); });
    }
    bool binary(Value::binary_t& v) {
        return scalar([&v] { return Value::binary(v); }, [&v](Builder& b) { return b.binary(v); });
    }
    bool key(std::string& k) {
        // Keys inside an element belong to the builder; pos_ needs only those of the top level.
        if (builder_) return builder_->key(k);
        pos_.key(k);
        return true;
    }
    bool start_object(std::size_t n) {
        return open(ValueType::object, [n](Builder& b) { return b.start_object(n); });
    }
    bool start_array(std::size_t n) {
        return open(ValueType::array, [n](Builder& b) { return b.start_array(n); });
    }
    bool end_object() {
        return close([](Builder& b) { return b.end_object(); });
    }
    bool end_array() {
        return close([](Builder& b) { return b.end_array(); });
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    // Hands on what is left; false when fn asked to stop.
    bool flush() {
        if (stopped_) return false;
        if (!rows_.empty() && !fn_(rows_)) stopped_ = true;
        // The rows are dropped whether or not fn moved from them, so it must take what it needs
        // during the call.
        rows_.clear();
        return !stopped_;
    }

private:
    template <class Make, class Forward>
    bool scalar(Make make, Forward forward) {
        if (builder_) return forward(*builder_);
        // Only the counting matters here, not the result: a scalar under the list's key must raise
        // the number just as it did in the first pass.
        if (pos_.depth() == 1) pos_.memberStarts();
        if (pos_.inList()) return add(make());
        return true;
    }

    template <class Forward>
    bool open(ValueType t, Forward forward) {
        if (builder_) {
            // Depth is tracked within an element too, since close() tells its end by the return to
            // depth 2.
            pos_.open(t, true);
            return forward(*builder_);
        }
        if (pos_.inList()) {
            // The previous element was moved out of element_, so it is reset before the builder
            // fills it by reference. The builder also gets this start event, which makes the
            // container its root.
            element_ = Value();
            builder_.emplace(element_, false);
            pos_.open(t, true);
            return forward(*builder_);
        }
        // Passing true is right because listBatchesOf() lets only a top-level object through.
        pos_.open(t, true);
        return true;
    }

    template <class Forward>
    bool close(Forward forward) {
        pos_.close();
        // Outside an element, a return to depth 1 ends a top-level container, so a short last
        // batch goes out here: five elements with a batch of 2 arrive as 2, 2 and 1.
        if (!builder_) return pos_.depth() == 1 && !flush() ? false : true;
        bool ok = forward(*builder_);
        // An element opened at depth 2 is complete when the depth is 2 again; containers within it
        // close to 3 or deeper. The builder goes first, as it refers to element_.
        if (pos_.depth() == 2) {
            builder_.reset();
            return add(std::move(element_));
        }
        return ok;
    }

    bool add(Value v) {
        rows_.push_back(std::move(v));
        if (rows_.size() < batch_) return true;
        return flush();
    }

    Position pos_;
    size_t batch_;
    const std::function<bool(std::vector<Value>&)>& fn_;
    std::optional<Builder> builder_;
    Value element_;
    std::vector<Value> rows_;
    bool stopped_ = false;
};

// The pieces of a text as the parser's input: a single-pass iterator that
// asks for the next piece when the last one is used up, equal to the end
// iterator (default-made) once the pieces have ended.
class PieceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    PieceIterator() = default;
    // Keeps a pointer to pieces, which must outlive the iterator and its copies.
    explicit PieceIterator(const Pieces& pieces) : pieces_(&pieces) {}

    // Needs a comparison with the end first, because only that fetches the next piece.
    reference operator*() const { return *at_; }
    PieceIterator& operator++() {
        ++at_;
        return *this;
    }
    // Only against the end iterator.
    bool operator==(const PieceIterator&) const { return ended(); }

private:
    // Fetching happens in a const comparison, hence the mutable fields. A piece must stay valid
    // until the next one is asked for. An empty piece clears pieces_, so the source is not called
    // again after its end.
    bool ended() const {
        while (at_ == end_ && pieces_) {
            std::string_view next = (*pieces_)();
            if (next.empty()) pieces_ = nullptr;
            at_ = next.data();
            end_ = next.data() + next.size();
        }
        return at_ == end_;
    }

    mutable const Pieces* pieces_ = nullptr;
    mutable const char* at_ = nullptr;
    mutable const char* end_ = nullptr;
};

template <class Input>
Result<Outline> outlineOf(Input first, Input last, std::string_view listKey, size_t maxDepth) {
    Outline out;
    Outliner outliner(out, listKey, maxDepth);
    bool ok = false;
    try {
        ok = Value::sax_parse(std::move(first), std::move(last), &outliner);
    } catch (const std::exception& e) {
        // An exception thrown during the parse, for instance by the source of the pieces, becomes
        // an error result too.
        return fail(Error(text::escapeControls(e.what())));
    }
    if (ok) return out;
    // Asked first, since a refusal for depth leaves no parser message.
    if (outliner.tooDeep()) return fail(tooDeepError(maxDepth));
    return fail(parseFailure(outliner.message()));
}

template <class Input>
bool listBatchesOf(Input first, Input last, const Outline& outlined, std::string_view listKey, size_t batch,
                   const std::function<bool(std::vector<Value>&)>& fn) {
    // Having nothing to hand on is a success, and the text is then not read at all.
    if (outlined.type != ValueType::object || outlined.listOccurrences == 0) return true;
    ListReader reader(listKey, outlined.listOccurrences, batch, fn);
    bool ok = false;
    try {
        ok = Value::sax_parse(std::move(first), std::move(last), &reader);
    } catch (const std::exception&) {
        // A standard exception from fn or from the source of the pieces gives false, just as a
        // refusal does.
        return false;
    }
    // The list's close has already handed on its last rows, so this finds none left.
    return ok && reader.flush();
}

}  // namespace

const ValueType* Outline::memberType(std::string_view key) const {
    // The map's default ordering takes no string_view, so the lookup needs a string. The pointer
    // given back lasts as long as the entry in members.
    auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

Result<Outline> outline(std::string_view text, std::string_view listKey, size_t maxDepth) {
    return outlineOf(text.begin(), text.end(), listKey, maxDepth);
}

Result<Outline> outline(const Pieces& text, std::string_view listKey, size_t maxDepth) {
    return outlineOf(PieceIterator(text), PieceIterator(), listKey, maxDepth);
}

bool forEachListBatch(std::string_view text, const Outline& outlined, std::string_view listKey, size_t batch,
                      const std::function<bool(std::vector<Value>&)>& fn) {
    return listBatchesOf(text.begin(), text.end(), outlined, listKey, batch, fn);
}

bool forEachListBatch(const Pieces& text, const Outline& outlined, std::string_view listKey, size_t batch,
                      const std::function<bool(std::vector<Value>&)>& fn) {
    return listBatchesOf(PieceIterator(text), PieceIterator(), outlined, listKey, batch, fn);
}

}  // namespace kivo::json
