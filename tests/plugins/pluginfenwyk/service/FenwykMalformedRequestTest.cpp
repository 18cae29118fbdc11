// Every owner operation answers a query or body that is no form with its refusal, at once.
#include "plugins/pluginfenwyk/OwnerRequest.h"

#include "support/LogCapture.h"

#include "morvath/util/HTTP.h"

namespace {

using namespace FenwykTest;
using Nerova::Util::HTTP;

class MalformedRequestTest : public OwnerRequestTest {};

TEST_F(MalformedRequestTest, EveryOperationAnswersItsRefusal) {
    const std::string noShares = "<shares></shares>";
    // The refusal has the shape of each operation's own reply: an empty list, a failed result or
    // an empty text. The name in a failed result need not be that of the operation:
    // setuseraccessforshare answers as "setuseraccess".
    const struct {
        const char* operation;
        bool body; // the operation reads its parameters from the body
        std::string refusal;
    } cases[] = {
        {"getsharesfilter", false, noShares},
        {"addshare", true, noShares},
        {"updateshare", true, noShares},
        {"deleteshare", false, HTTP::getXMLResult("deleteshare", false, "")},
        {"quickshare", true, noShares},
        {"setallowpublicaccess", false, HTTP::getXMLResult("setallowpublicaccess", false, "")},
        {"getusersforshare", false, "<users></users>"},
        {"getaddusersforshare", false, "<users></users>"},
        {"addusertoshare", false, HTTP::getXMLResult("addusertoshare", false, "")},
        {"deleteuserfromshare", false, HTTP::getXMLResult("deleteuserfromshare", false, "")},
        {"getuseraccessforshare", false, "<user></user>"},
        {"setuseraccessforshare", false, HTTP::getXMLResult("setuseraccess", false, "")},
        {"sendsharetoemail", true, "<emailstatus><status>0</status></emailstatus>"},
        {"geturlforemail", false, ""},
        {"getprivateurlforemail", false, ""},
        {"gethistory", false, "<histories><meta></meta></histories>"},
        {"setcustomheader", false, HTTP::getXMLResult("setcustomheader", false, "")},
        {"setshowgs", false, HTTP::getXMLResult("setshowgs", false, "")},
    };
    // A bad "%" escape, and more fields than a form takes.
    std::string manyFields = "shareid=1";
    // Together with shareid this makes 201 fields, each of them well formed, so only their number
    // can cause the refusal.
    for (int i = 0; i < 200; ++i) manyFields += "&f" + std::to_string(i) + "=1";
    // The usable fields stand before the bad escape ("zz" is not hexadecimal), so an operation
    // that acted on what it had read up to there would not give the refusal.
    const std::string malformed[] = {"shareid=1&userid=2&sharename=Photos&show=0&customheader=x&offset=0&max=9&x=%zz",
                                     manyFields};
    for (const auto& c : cases) {
        for (const std::string& text : malformed) {
            // The trace names the case when a check in the loop fails; it is cut to 40 characters
            // because the second text is very long.
            SCOPED_TRACE(std::string(c.operation) + " with " + text.substr(0, 40));
            // The malformed text goes where the operation looks for its parameters, and the other
            // place stays empty.
            EXPECT_EQ(c.refusal, answer(c.operation, c.body ? "" : text, c.body ? text : ""));
        }
    }
    // The first text carried customheader=x and show=0, so these two settings would differ from
    // the values expected here if a refused request had still been carried out.
    EXPECT_EQ("<configitems><configitem><customheader>DEFAULT_IMAGE</customheader></configitem></configitems>",
              answer("getcustomheader"))
        << "nothing was stored";
    EXPECT_EQ(HTTP::getXMLResult("showgs", true, ""), answer("showgs"));
}

} // namespace
