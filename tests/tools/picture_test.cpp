// What a picture draws and what it costs: an edge that faces or meshes share
// drawn once, a dense mesh as links between pixels (filled, and small as
// SVG), the options that leave out the plug-in's wireframes or their range
// outlines, and the SVG's texts.
#ifdef VASK_HAVE_TOOLKIT

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "host/scene.h"
#include "tests/tools/tool_fixture.h"
#include "tools/picture.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::scratch_dir;

namespace {

const char* const mesh_colour = "#1a47b3";
const char* const wireframe_colour = "#d9261a";

// The d attribute of the path stroked in this colour; empty when none.
std::string path_data(const std::string& svg, const std::string& colour) {
    const size_t at = svg.find("<path fill=\"none\" stroke=\"" + colour + "\"");
    if (at == std::string::npos) return {};
    const size_t d = svg.find(" d=\"", at) + 4;
    return svg.substr(d, svg.find('"', d) - d);
}

// A straight segment in tenths of a pixel, its ends in order.
using segment = std::tuple<long, long, long, long>;

// The straight segments of path data made of M, L, l, h, v and z (what mesh
// layers use), with the implicit repetition of SVG paths.
std::vector<segment> segments(const std::string& d) {
    std::vector<segment> out;
    size_t i = 0;
    auto number = [&]() {
        while (i < d.size() && d[i] == ' ') ++i;
        size_t end = i;
        if (end < d.size() && d[end] == '-') ++end;
        while (end < d.size() && (std::isdigit(static_cast<unsigned char>(d[end])) || d[end] == '.')) ++end;
        const double v = std::stod(d.substr(i, end - i));
        i = end;
        return std::lround(v * 10);
    };
    long x = 0, y = 0, sx = 0, sy = 0;
    char command = 0;
    auto add = [&](long nx, long ny) {
        out.emplace_back(std::min(std::pair{x, y}, std::pair{nx, ny}).first,
                         std::min(std::pair{x, y}, std::pair{nx, ny}).second,
                         std::max(std::pair{x, y}, std::pair{nx, ny}).first,
                         std::max(std::pair{x, y}, std::pair{nx, ny}).second);
        x = nx;
        y = ny;
    };
    while (i < d.size()) {
        if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
        switch (command) {
            case 'M':
                x = sx = number();
                y = sy = number();
                command = 'L';
                break;
            case 'L': {
                const long nx = number(), ny = number();
                add(nx, ny);
                break;
            }
            case 'l': {
                const long dx = number(), dy = number();
                add(x + dx, y + dy);
                break;
            }
            case 'h': add(x + number(), y); break;
            case 'v': add(x, y + number()); break;
            case 'z': add(sx, sy); break;
            default: ADD_FAILURE() << "unexpected command " << command; return out;
        }
    }
    return out;
}

size_t subpaths(const std::string& d) { return static_cast<size_t>(std::count(d.begin(), d.end(), 'M')); }

bool bluish(uint32_t px) {
    const int r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
    return b > 120 && r < 110 && b > g + 30;
}

}  // namespace

// Two quads side by side, and a second mesh lying exactly on them: seven
// edges, each drawn once, whatever face or mesh it belongs to.
TEST(Picture, AnEdgeThatFacesOrMeshesShareIsDrawnOnce) {
    vhost::scene s;
    s.add_grid("a", 2, 1, 2.0f);
    s.add_grid("b", 2, 1, 2.0f);
    const std::vector<segment> drawn = segments(path_data(render_picture(s, {}, picture_options{}, true), mesh_colour));
    EXPECT_EQ(drawn.size(), 7u);
    EXPECT_EQ(std::set<segment>(drawn.begin(), drawn.end()).size(), drawn.size()) << "an edge drawn twice";
}

// A mesh far denser than the picture's pixels: its edges become links
// between neighbouring pixels, so the area is filled without holes, and the
// SVG stays small however many vertices the mesh has.
TEST(Picture, ADenseMeshFillsItsAreaAndItsSvgFollowsThePictureNotTheMesh) {
    vhost::scene s;
    s.add_grid("dense", 700, 700, 2.0f);  // 491,401 vertices
    const std::string svg = render_picture(s, {}, picture_options{}, true);
    EXPECT_LT(svg.size(), 100'000u);
    EXPECT_GT(subpaths(path_data(svg, mesh_colour)), 0u);

    scratch_dir dir;
    write_picture(s, {}, dir / "dense.png", picture_options{});
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "dense.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    int holes = 0;
    for (int y = picture_height / 2 - 100; y < picture_height / 2 + 100; ++y)
        for (int x = picture_width / 2 - 100; x < picture_width / 2 + 100; ++x) {
            uint32_t px;
            std::memcpy(&px, data + y * stride + 4 * x, 4);
            if (!bluish(px)) ++holes;
        }
    cairo_surface_destroy(png);
    EXPECT_EQ(holes, 0);
}

// The plug-in's drawing record: a sphere deformer with its outer range (the
// second sphere it draws) and a line with a range capsule (a closed
// polyline). The options leave out the ranges or every wireframe.
TEST(Picture, OptionsLeaveOutTheRangeOutlinesOrEveryWireframe) {
    vhost::scene s;
    vhost::node* ball = s.add_part("ball");
    vhost::node* line = s.add_part("line");
    s.add_grid("skin", 2, 2, 20.0f);
    std::vector<vhost::draw_call> calls(4);
    calls[0].shape = calls[1].shape = ball->handle();
    calls[0].call = calls[1].call = "sphere";
    calls[0].matrix = identity_matrix;
    calls[1].matrix = mat4_scaling({3, 3, 3});
    calls[2].shape = calls[3].shape = line->handle();
    calls[2].call = calls[3].call = "polyline";
    calls[2].points = {{0, 0, 0}, {0, 5, 0}};
    calls[3].points = {{-1, 0, 0}, {1, 0, 0}, {1, 5, 0}, {-1, 5, 0}};
    calls[3].closed = true;

    const struct {
        bool wireframes, ranges;
        size_t subpaths;  // three circles a sphere, one a polyline
    } cases[] = {{true, true, 8}, {true, false, 4}, {false, true, 0}, {false, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wireframes " << c.wireframes << " ranges " << c.ranges);
        picture_options o;
        o.wireframes = c.wireframes;
        o.ranges = c.ranges;
        const std::string svg = render_picture(s, calls, o, true);
        EXPECT_EQ(subpaths(path_data(svg, wireframe_colour)), c.subpaths);
        EXPECT_EQ(svg.find("deformer wireframes") != std::string::npos, c.wireframes) << "legend";
        EXPECT_GT(subpaths(path_data(svg, mesh_colour)), 0u);
    }
}

// A view box fits the view to a cube about a point instead of the scene:
// the grid's unit cells, a twentieth of the view unzoomed, fill half of it,
// the cell at the point sits in the middle, and what lies beyond is clipped.
TEST(Picture, AViewBoxZoomsInOnItsCentre) {
    vhost::scene s;
    s.add_grid("skin", 20, 20, 20.0f);  // vertices at whole numbers from -10 to 10
    const auto longest = [](const std::vector<segment>& drawn) {
        long most = 0;
        for (const auto& [x0, y0, x1, y1] : drawn) most = std::max({most, std::labs(x1 - x0), std::labs(y1 - y0)});
        return most;
    };
    picture_options whole;
    const std::string plain = render_picture(s, {}, whole, true);
    picture_options zoomed;
    zoomed.boxed = true;
    zoomed.box_low = {2, 3, -1};
    zoomed.box_high = {4, 5, 1};
    const std::string near = render_picture(s, {}, zoomed, true);
    const long cell = longest(segments(path_data(plain, mesh_colour))) / 20;
    const std::vector<segment> drawn = segments(path_data(near, mesh_colour));
    EXPECT_GT(longest(drawn), 8 * cell);
    // The vertex (3, 4) is the middle of the picture's area.
    const long mid_x = 5120;
    bool through_middle = false;
    for (const auto& [x0, y0, x1, y1] : drawn) through_middle = through_middle || (x0 == mid_x && x1 == mid_x);
    EXPECT_TRUE(through_middle);
    EXPECT_NE(near.find("clip-path=\"url(#view)\""), std::string::npos);
    EXPECT_EQ(plain.find("clip-path"), std::string::npos);
}

TEST(Picture, SvgTextsAreEscapedAndATitleMustBeUtf8) {
    vhost::scene s;
    s.add_grid("g", 1, 1, 1.0f);
    picture_options o;
    o.title = "a<b & \"c\"\td \xc3\xa9";
    const std::string svg = render_picture(s, {}, o, true);
    EXPECT_NE(svg.find(">a&lt;b &amp; &quot;c&quot; d \xc3\xa9  (front view: x right, y up)</text>"),
              std::string::npos)
        << svg;

    o.title = "cut \xc3";
    for (bool as_svg : {false, true}) {
        try {
            render_picture(s, {}, o, as_svg);
            ADD_FAILURE() << "a title that is not UTF-8 was drawn";
        } catch (const tool_error& e) {
            EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
        }
    }
}

#endif  // VASK_HAVE_TOOLKIT
