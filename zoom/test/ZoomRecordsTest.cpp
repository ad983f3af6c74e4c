/*
 * Pins down the text forms of the zoom records: the exact JSON and XML they are saved as, the
 * value forms that load accepts, and the error text for those it refuses. Most tests build a
 * property tree from a JSON string, load a record from it and compare fields; others save into a
 * tree and look at its nodes or its printed form. The rest cover what a failed load leaves behind,
 * how a second save treats existing nodes, and how equality handles special float values.
 */
#include <zoom/ZoomRecords.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

namespace pt = boost::property_tree;
using namespace varnello::zoom;

namespace {

// The reader keeps every JSON scalar as text, so 256 and "256" give the same node; that is why the
// load tests may use either form.
pt::ptree fromJson(const std::string& text) {
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

std::string compactJson(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, false);
    return out.str();
}

// The arguments are pasted in as raw JSON, so the caller decides on the quotes: R"("3")" gives a
// string, 256 a number. Fine step and frame rate are fixed at valid values, which leaves the
// arguments as the one source of an error.
std::string setDocument(const std::string& enabled, const std::string& area, const std::string& coarse) {
    return R"({"Zoom":{"Command":"Set","Data":{"Enabled":)" + enabled + R"(,"AreaOfInterest":)" + area +
           R"(,"CoarseStep":)" + coarse + R"(,"FineStep":"1","FrameRate":"10"}}})";
}

}  // namespace

TEST(ZoomRecordsTest, TheQueryReplyOfTheDefaultsInDocumentOrderAndItsJsonAndXmlForms) {
    pt::ptree tree;
    // New nodes are appended, so the order of these three saves is the order of the sections in
    // both printed forms.
    ZoomResponse().save(tree);
    SensorInfo().save(tree);
    ZoomData().save(tree);
    const std::string json = compactJson(tree);
    EXPECT_EQ(json,
              R"({"Zoom":{"Response":{"Status":"Success","Messages":{"message":"The command was successful"}},)"
              R"("SensorInfo":{"FieldOfView":"50"},"Data":{"Enabled":"false","AreaOfInterest":{"min":"0","max":"0"},)"
              R"("CoarseStep":"3","FineStep":"1","FrameRate":"10"}}})"
              "\n");
    std::ostringstream xml;
    pt::write_xml(xml, tree);
    EXPECT_EQ(xml.str(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Zoom><Response><Status>Success</Status><Messages><message>"
              "The command was successful</message></Messages></Response><SensorInfo><FieldOfView>50</FieldOfView>"
              "</SensorInfo><Data><Enabled>false</Enabled><AreaOfInterest><min>0</min><max>0</max></AreaOfInterest>"
              "<CoarseStep>3</CoarseStep><FineStep>1</FineStep><FrameRate>10</FrameRate></Data></Zoom>");
    // Read back from both forms.
    std::istringstream xmlIn(xml.str());
    pt::ptree fromXml;
    pt::read_xml(xmlIn, fromXml);
    for (const pt::ptree& read : {fromJson(json), fromXml}) {
        ZoomResponse response;
        response.load(read);
        EXPECT_EQ(response.status, "Success");
        EXPECT_EQ(response.messages, std::vector<std::string>{"The command was successful"});
        ZoomData data;
        // Set to the opposite of the default, so that the comparison proves load wrote the field;
        // the field of view of 1 below does the same.
        data.enabled = true;
        data.load(read);
        EXPECT_EQ(data, ZoomData());
        SensorInfo info;
        info.fieldOfView = 1.0F;
        info.load(read);
        EXPECT_EQ(info.fieldOfView, 50.0F);
    }
}

TEST(ZoomRecordsTest, LoadFailuresThrowThePropertyTreeErrorsWithTheirTexts) {
    struct Case {
        const char* name;
        std::string document;
        // A function per case, because the cases load different record types.
        std::function<void(const pt::ptree&)> load;
        std::string what;
    };
    const auto loadData = [](const pt::ptree& tree) { ZoomData().load(tree); };
    // Each step case breaks one rule of the number parser: 256 is one above the largest value, -1
    // fails at the minus, 3.0 at the dot and 3x at the letter. The area cases fail on the count of
    // entries, before their numbers are converted. The texts name the type and not the refused
    // value.
    const std::vector<Case> cases = {
        {"no command", R"({"Zoom":{}})", [](const pt::ptree& tree) { ZoomCommand().load(tree); },
         "No such node (Zoom.Command)"},
        {"no enabled", R"({"Zoom":{"Data":{}}})", loadData, "No such node (Zoom.Data.Enabled)"},
        {"enabled yes", setDocument(R"("yes")", "[1,2]", R"("3")"), loadData,
         "conversion of data to type \"bool\" failed"},
        {"one area entry", setDocument("true", "[1]", R"("3")"), loadData,
         "Zoom.Data.AreaOfInterest must have exacly two entries."},
        {"three area entries", setDocument("true", "[1,2,3]", R"("3")"), loadData,
         "Zoom.Data.AreaOfInterest must have exacly two entries."},
        {"coarse step 256", setDocument("true", "[1,2]", "256"), loadData,
         "conversion of data to type \"unsigned char\" failed"},
        {"coarse step -1", setDocument("true", "[1,2]", "-1"), loadData,
         "conversion of data to type \"unsigned char\" failed"},
        {"coarse step 3.0", setDocument("true", "[1,2]", R"("3.0")"), loadData,
         "conversion of data to type \"unsigned char\" failed"},
        {"coarse step 3x", setDocument("true", "[1,2]", R"("3x")"), loadData,
         "conversion of data to type \"unsigned char\" failed"},
        {"frame rate 65536",
         R"({"Zoom":{"Data":{"Enabled":"0","AreaOfInterest":[0,0],"CoarseStep":"3",)"
         R"("FineStep":"1","FrameRate":"65536"}}})",
         loadData, "conversion of data to type \"unsigned short\" failed"},
        {"field of view 5 degrees", R"({"Zoom":{"SensorInfo":{"FieldOfView":"5 degrees"}}})",
         [](const pt::ptree& tree) { SensorInfo().load(tree); }, "conversion of data to type \"float\" failed"},
        {"no messages", R"({"Zoom":{"Response":{"Status":"Error"}}})",
         [](const pt::ptree& tree) { ZoomResponse().load(tree); }, "No such node (Zoom.Response.Messages)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.load(fromJson(c.document));
            // Reached when load did not throw. It records a failure without throwing, so the catch
            // below is not involved.
            ADD_FAILURE() << "loaded";
        } catch (const pt::ptree_error& error) {
            EXPECT_EQ(std::string(error.what()), c.what);
        }
    }
}

TEST(ZoomRecordsTest, AFailingLoadKeepsWhatItReadBefore) {
    ZoomData data;
    // The flag is parsed first, then three entries are counted and refused before either bound is
    // assigned.
    EXPECT_THROW(data.load(fromJson(setDocument("true", "[1,2,3]", R"("3")"))), pt::ptree_error);
    EXPECT_TRUE(data.enabled);                   // read before the area
    EXPECT_EQ(data.areaOfInterest.first, 0.0F);  // untouched
}

TEST(ZoomRecordsTest, ValueFormsThatLoad) {
    struct Case {
        const char* name;
        std::string enabled, area, coarse;
        bool expectEnabled;
        float first, second;
        int expectCoarse;
    };
    // Array elements have empty keys and objects have named ones, but load ignores both:
    // {"max":"7","min":"3"} yields first 7 and second 3. The step " 4 " is trimmed to 4, while a
    // bound is cut where its number ends, so "1.5xyz" gives 1.5.
    const std::vector<Case> cases = {
        {"JSON array and JSON true", "true", "[1.5,-2]", "255", true, 1.5F, -2.0F, 255},
        {"max before min, by position", R"("0")", R"({"max":"7","min":"3"})", R"("0")", false, 7.0F, 3.0F, 0},
        {"atof: no number reads 0, trailing letters are dropped", R"("1")", R"({"a":"none","b":"1.5xyz"})", R"(" 4 ")",
         true, 0.0F, 1.5F, 4},
        {"words", R"("false")", R"(["2","3"])", "3", false, 2.0F, 3.0F, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomData data;
        data.load(fromJson(setDocument(c.enabled, c.area, c.coarse)));
        EXPECT_EQ(data.enabled, c.expectEnabled);
        EXPECT_EQ(data.areaOfInterest.first, c.first);
        EXPECT_EQ(data.areaOfInterest.second, c.second);
        EXPECT_EQ(data.coarseStep, c.expectCoarse);
    }
}

TEST(ZoomRecordsTest, ATenthRoundTripsThroughNineDigitsAndSavingOverwritesInPlace) {
    ZoomData data;
    data.areaOfInterest = {0.1F, -3.25F};
    // 600 does not fit into 8 bits, so the round trip also proves the wider type of the frame
    // rate.
    data.frameRate = 600;
    pt::ptree tree;
    ZoomData().save(tree);
    // A third entry would make load throw, so the second save has to remove it and not merely
    // overwrite min and max.
    tree.put("Zoom.Data.AreaOfInterest.extra", "x");
    data.save(tree);
    EXPECT_EQ(tree.get<std::string>("Zoom.Data.AreaOfInterest.min"), "0.100000001");
    // The flag, the area, two steps and the frame rate: saving twice replaces these five nodes and
    // adds no duplicates.
    EXPECT_EQ(tree.get_child("Zoom.Data").size(), 5U);
    EXPECT_EQ(tree.get_child("Zoom.Data.AreaOfInterest").size(), 2U);  // replaced whole
    ZoomData back;
    back.load(tree);
    EXPECT_EQ(back, data);
    // Exact equality holds because nine digits identify a float, although the text 0.100000001 is
    // not one tenth.
    EXPECT_EQ(back.areaOfInterest.first, 0.1F);
}

TEST(ZoomRecordsTest, EqualityIsThatOfItsValues) {
    ZoomData a;
    ZoomData b;
    b.frameRate = 11;
    EXPECT_NE(a, b);
    b = a;
    // Negative zero equals zero as a float, so the records stay equal although their bits differ.
    b.areaOfInterest.second = -0.0F;
    EXPECT_EQ(a, b);
    // NaN is unequal to itself, so a record that holds one differs even from its own copy.
    a.areaOfInterest.first = std::nanf("");
    b = a;
    EXPECT_NE(a, b);  // bit-identical NaNs
}

TEST(ZoomRecordsTest, MessagesAreThoseOfTheTreeOnly) {
    // A new response already carries the default success message; load must drop it and not append
    // to it.
    ZoomResponse empty;
    empty.load(fromJson(R"({"Zoom":{"Response":{"Status":"Failure","Messages":""}}})"));
    EXPECT_EQ(empty.status, "Failure");
    EXPECT_TRUE(empty.messages.empty());
    ZoomResponse two;
    // Every child counts as a message whatever its key, in the order of the document.
    two.load(fromJson(R"({"Zoom":{"Response":{"Status":"Error","Messages":{"message":"a","other":"b"}}}})"));
    EXPECT_EQ(two.messages, (std::vector<std::string>{"a", "b"}));
    pt::ptree tree;
    ZoomResponse none;
    none.messages.clear();
    none.save(tree);
    // An empty list is still written, as "", and that is the form the first part of this test
    // loads as no messages.
    EXPECT_EQ(compactJson(tree), R"({"Zoom":{"Response":{"Status":"Success","Messages":""}}})"
                                 "\n");
}
