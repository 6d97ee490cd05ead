#pragma once
// One large text member of a JSON document read as it arrives (the Base64
// of a rendered file): its characters go to a sink piece by piece while the
// rest of the document, small, is kept and parsed whole at the end.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::json {

class MemberStream {
public:
    // path: the member names from the top object down ({"data", "base64"}).
    // sink receives the decoded characters of that member's text value; an
    // error it gives ends the reading.
    MemberStream(std::vector<std::string> path, std::function<Status(std::string_view)> sink);

    Status feed(std::string_view piece);
    // The document without the streamed text (that member is then ""),
    // parsed; a document that is not JSON is an error.
    Result<Value> finish();
    // Whether the member was there with a text value.
    bool found() const { return found_; }

private:
    struct Frame {
        bool object = false;
        bool expectKey = false;
        std::string key;  // the member being read (objects)
    };
    enum class In { Structure, String, Escape, Unicode };

    bool atPath() const;
    Status emitStreamed(std::string_view s);
    Status endString();

    std::vector<std::string> path_;
    std::function<Status(std::string_view)> sink_;
    std::vector<Frame> frames_;
    std::string rest_;
    In in_ = In::Structure;
    bool isKey_ = false;
    bool streaming_ = false;
    bool found_ = false;
    std::string keyRaw_;   // the text of a key being read, escapes included
    std::string unicode_;  // the hexadecimal digits of a \u escape
    std::string pending_;  // decoded characters not yet handed on
};

}  // namespace kivo::json
