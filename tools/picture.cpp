#include "tools/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unordered_set>
#include <utility>

#include <cairo.h>

#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

constexpr double pi = 3.14159265358979323846;

struct point2 {
    double x = 0.0, y = 0.0;
};

bool finite(point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// What is drawn, from faint to prominent; later layers are drawn on top.
enum class layer { reference, mesh, outline, light, wireframe };
constexpr int layer_count = 5;

struct layer_style {
    double r, g, b, alpha, width;
    const char* legend;
};

constexpr layer_style styles[layer_count] = {
    {0.55, 0.57, 0.62, 0.45, 0.5, "reference (first son of a [TARGET])"},
    {0.10, 0.28, 0.70, 0.85, 0.5, "copies and other meshes"},
    {0.10, 0.50, 0.20, 1.00, 1.0, "line objects, spheres, disks"},
    {0.80, 0.55, 0.00, 1.00, 1.5, "lights"},
    {0.85, 0.15, 0.10, 1.00, 1.2, "deformer wireframes"},
};

const layer_style& style(layer l) { return styles[static_cast<int>(l)]; }

constexpr double margin = 24.0;
constexpr double title_band = 34.0;
constexpr double legend_band = 40.0;
constexpr double marker_radius = 6.0;
constexpr double title_size = 15.0;
constexpr double legend_size = 12.0;

// Receives everything to draw, projected to the view, one shape at a time.
class sink {
public:
    virtual ~sink() = default;
    // At least two points, all finite.
    virtual void polyline(layer l, const std::vector<point2>& points, bool closed) = 0;
    virtual void marker(layer l, point2 p) = 0;  // finite
    virtual void mesh_begin(layer l) = 0;
    virtual void edge(point2 a, point2 b) = 0;  // of the current mesh, finite
    virtual void mesh_end() = 0;
};

class projector {
public:
    explicit projector(picture_view v) : view_(v) {}
    point2 operator()(vec3 p) const {
        switch (view_) {
            case picture_view::side: return {p.z, p.y};
            case picture_view::top: return {p.x, -static_cast<double>(p.z)};
            case picture_view::front: break;
        }
        return {p.x, p.y};
    }

private:
    picture_view view_;
};

// Walks the scene and the drawing record, handing every outline to a sink in
// world coordinates projected to the view. Used twice: to fit, then to draw.
class scene_walker {
public:
    scene_walker(const projector& project, const picture_options& options, sink& out)
        : project_(project), options_(options), out_(out) {}

    // Iterative, so that a deeply nested scene cannot exhaust the stack.
    void shapes(const vhost::node* top) {
        struct item {
            const vhost::node* n;
            bool faint;
        };
        std::vector<item> stack{{top, false}};
        while (!stack.empty()) {
            const item it = stack.back();
            stack.pop_back();
            shape(it.n, it.faint);
            const auto& sons = it.n->sons();
            const bool target = is_target(it.n);
            for (size_t i = sons.size(); i-- > 0;) stack.push_back({sons[i], it.faint || (target && i == 0)});
        }
    }

    void drawing(const vhost::scene& s, const std::vector<vhost::draw_call>& calls) {
        if (!options_.wireframes) return;
        // A range outline is the second sphere a shape draws (a sphere
        // deformer's outer range) or a closed polyline (the capsules around
        // lines and muscles); the deformer itself and tendons draw neither.
        std::unordered_set<int32_t> sphere_drawn;
        for (const vhost::draw_call& c : calls) {
            const bool is_sphere = c.call == "sphere";
            const bool range = is_sphere ? !sphere_drawn.insert(c.shape).second : c.closed;
            if (range && !options_.ranges) continue;
            const vhost::node* n = s.by_handle(c.shape);
            const mat4 frame = n ? n->local_frame() : identity_matrix;
            if (is_sphere) {
                sphere(mat4_mul(c.matrix, frame), layer::wireframe);
            } else {
                pts_.clear();
                for (const vec3& p : c.points) pts_.push_back(world(p, frame));
                emit(layer::wireframe, c.closed);
            }
        }
    }

private:
    void shape(const vhost::node* n, bool faint) {
        const mat4 frame = n->local_frame();
        const vhost::shape_data& d = n->data();
        const layer shape_layer = faint ? layer::reference : layer::outline;
        switch (n->type()) {
            case shape_polygon_mesh: mesh(d, frame, faint ? layer::reference : layer::mesh); break;
            case shape_line: {
                pts_.clear();
                for (const vhost::control_point& p : d.points) pts_.push_back(world(p.anchor, frame));
                emit(shape_layer, d.closed);
                break;
            }
            case shape_sphere: sphere(mat4_mul(d.matrix, frame), shape_layer); break;
            case shape_disk: circle(mat4_mul(d.matrix, frame), 0, 1, shape_layer); break;
            case shape_light: {
                const point2 p = world(d.position, frame);
                if (finite(p)) out_.marker(faint ? layer::reference : layer::light, p);
                break;
            }
            default: break;
        }
    }

    // A [TARGET]: a joint part linked to a [VASK] part. Its first son is the
    // untouched reference, drawn faint.
    static bool is_target(const vhost::node* n) {
        return n->is_part() &&
               (n->part_kind_value() == part_custom_joint || n->part_kind_value() == part_slider) &&
               n->stream_owner(ids::linked_part_key).has_value();
    }

    point2 world(vec3 p, const mat4& frame) const { return project_(transform_point(p, frame)); }

    // A path with a point that is not finite is cut there: only finite runs are drawn.
    void emit(layer l, bool closed) {
        if (std::all_of(pts_.begin(), pts_.end(), finite)) {
            if (pts_.size() >= 2) out_.polyline(l, pts_, closed);
            return;
        }
        std::vector<point2> run;
        for (const point2& p : pts_) {
            if (finite(p)) {
                run.push_back(p);
                continue;
            }
            if (run.size() >= 2) out_.polyline(l, run, false);
            run.clear();
        }
        if (run.size() >= 2) out_.polyline(l, run, false);
    }

    // Face by face, each corner projected once per face; nothing of the
    // mesh's size is kept.
    void mesh(const vhost::shape_data& d, const mat4& frame, layer l) {
        const size_t count = d.vertices.size();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        out_.mesh_begin(l);
        for (const std::vector<int>& f : d.faces) {
            const size_t n = f.size();
            corners_.resize(n);
            for (size_t k = 0; k < n; ++k) {
                const int v = f[k];
                corners_[k] = v >= 0 && static_cast<size_t>(v) < count ? world(d.vertices[static_cast<size_t>(v)], frame)
                                                                       : point2{nan, nan};
            }
            for (size_t k = 0; k < n; ++k) {
                const size_t k2 = k + 1 == n ? 0 : k + 1;
                if (f[k] == f[k2] || !finite(corners_[k]) || !finite(corners_[k2])) continue;
                out_.edge(corners_[k], corners_[k2]);
            }
        }
        out_.mesh_end();
    }

    // Outline of the unit circle in the plane of rows i and j of m.
    void circle(const mat4& m, int i, int j, layer l) {
        constexpr int steps = 48;
        pts_.clear();
        for (int k = 0; k < steps; ++k) {
            const double a = 2.0 * pi * k / steps;
            vec3 p;
            float* axes[3] = {&p.x, &p.y, &p.z};
            *axes[i] = static_cast<float>(std::cos(a));
            *axes[j] = static_cast<float>(std::sin(a));
            pts_.push_back(project_(transform_point(p, m)));
        }
        emit(l, true);
    }

    void sphere(const mat4& m, layer l) {
        circle(m, 0, 1, l);
        circle(m, 1, 2, l);
        circle(m, 2, 0, l);
    }

    const projector& project_;
    const picture_options& options_;
    sink& out_;
    std::vector<point2> pts_;
    std::vector<point2> corners_;
};

class bounds_sink final : public sink {
public:
    void polyline(layer l, const std::vector<point2>& points, bool) override {
        for (const point2& p : points) add(p);
        used[static_cast<int>(l)] = true;
    }
    void marker(layer l, point2 p) override {
        add(p);
        used[static_cast<int>(l)] = true;
    }
    void mesh_begin(layer l) override { mesh_layer_ = l; }
    void edge(point2 a, point2 b) override {
        add(a);
        add(b);
        used[static_cast<int>(mesh_layer_)] = true;
    }
    void mesh_end() override {}

    bool used[layer_count] = {};
    bool empty() const { return lo_.x > hi_.x; }
    point2 lo_{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    point2 hi_{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};

    void add(point2 p) {
        lo_ = {std::min(lo_.x, p.x), std::min(lo_.y, p.y)};
        hi_ = {std::max(hi_.x, p.x), std::max(hi_.y, p.y)};
    }

private:
    layer mesh_layer_ = layer::mesh;
};

// World (projected) to picture coordinates: uniform scale, centred in the
// area between the title and the legend, y up.
struct fit {
    explicit fit(const bounds_sink& b) {
        const double area_w = picture_width - 2 * margin;
        const double area_h = picture_height - title_band - legend_band - 2 * margin;
        if (b.empty()) return;
        centre = {(b.lo_.x + b.hi_.x) / 2, (b.lo_.y + b.hi_.y) / 2};
        const double w = b.hi_.x - b.lo_.x, h = b.hi_.y - b.lo_.y;
        const double span_w = w > 0 ? w : 0.0, span_h = h > 0 ? h : 0.0;
        if (span_w == 0 && span_h == 0) return;  // one point: unit scale about it
        scale = std::min(span_w > 0 ? area_w / span_w : std::numeric_limits<double>::max(),
                         span_h > 0 ? area_h / span_h : std::numeric_limits<double>::max());
        if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    }
    point2 operator()(point2 p) const {
        return {picture_width / 2.0 + (p.x - centre.x) * scale,
                title_band + margin + (picture_height - title_band - legend_band - 2 * margin) / 2.0 -
                    (p.y - centre.y) * scale};
    }
    point2 centre;
    double scale = 1.0;
};

// A point of the picture to a tenth of a pixel, packed in 27 bits; the
// edges drawn are known by their two points, whichever way round and from
// whichever face or mesh: an edge that two faces share, or that a mesh's back
// lays exactly over its front, is drawn once.
constexpr uint64_t off_picture = ~uint64_t{0};
uint64_t spot(point2 p) {
    const double x = std::round(p.x * 10.0), y = std::round(p.y * 10.0);
    if (!(x >= 0 && y >= 0 && x < 10.0 * picture_width && y < 10.0 * picture_height)) return off_picture;
    return (static_cast<uint64_t>(x) << 13) | static_cast<uint64_t>(y);
}
static_assert(10 * picture_width <= (1 << 14) && 10 * picture_height <= (1 << 13));

// The edges longer than a pixel drawn so far, in an open-addressing table.
class edge_set {
public:
    // False when the edge was drawn already in this layer.
    bool insert(layer l, uint64_t a, uint64_t b) {
        const uint64_t key = (static_cast<uint64_t>(l) << 54) | (std::min(a, b) << 27) | std::max(a, b);
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key) return false;
            if (slots_[i] == empty_slot) {
                slots_[i] = key;
                ++count_;
                return true;
            }
        }
    }

private:
    static constexpr uint64_t empty_slot = ~uint64_t{0};  // keys use 57 bits
    static size_t hash(uint64_t k) {
        k *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(k ^ (k >> 29));
    }
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), empty_slot);
        const size_t mask = slots_.size() - 1;
        for (uint64_t k : old) {
            if (k == empty_slot) continue;
            size_t i = hash(k) & mask;
            while (slots_[i] != empty_slot) i = (i + 1) & mask;
            slots_[i] = k;
        }
    }
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

// Links between a pixel and its neighbours, one byte a pixel per layer: an
// edge whose ends fall in the same pixel or in neighbouring ones becomes the
// link between the pixels' centres. However dense a mesh, its short edges
// then cost a bit each, and the picture holds at most four links a pixel.
enum link_bit : uint8_t { dot = 1, east = 2, south_east = 4, south = 8, south_west = 16 };

class link_map {
public:
    bool empty() const { return bits_.empty(); }
    uint8_t at(long x, long y) const {
        if (x < 0 || y < 0 || x >= picture_width || y >= picture_height) return 0;
        return bits_[static_cast<size_t>(y * picture_width + x)];
    }
    // False when the two pixels are not the same or neighbours (or lie
    // outside the picture).
    bool add(point2 a, point2 b) {
        if (!inside(a) || !inside(b)) return false;
        long ax = static_cast<long>(a.x), ay = static_cast<long>(a.y);
        long bx = static_cast<long>(b.x), by = static_cast<long>(b.y);
        long dx = bx - ax, dy = by - ay;
        if (dx < -1 || dx > 1 || dy < -1 || dy > 1) return false;
        // Each link is kept at the pixel it leaves towards the east or south.
        if (dy < 0 || (dy == 0 && dx < 0)) {
            ax = bx, ay = by;
            dx = -dx, dy = -dy;
        }
        const uint8_t bit = dy == 0 ? (dx == 0 ? dot : east) : (dx == 0 ? south : dx > 0 ? south_east : south_west);
        if (bits_.empty()) bits_.assign(static_cast<size_t>(picture_width) * picture_height, 0);
        bits_[static_cast<size_t>(ay * picture_width + ax)] |= bit;
        return true;
    }

private:
    static bool inside(point2 p) { return p.x >= 0 && p.y >= 0 && p.x < picture_width && p.y < picture_height; }
    std::vector<uint8_t> bits_;
};

// Draws into picture coordinates, layer by layer: strokes (outlines,
// wireframes, the edges of meshes longer than a pixel) and links. Edges come
// in face order, so consecutive edges of a face continue one stroke.
class painter : public sink {
public:
    explicit painter(const fit& f) : fit_(f) {}

    void polyline(layer l, const std::vector<point2>& points, bool closed) override {
        pen_ = off_picture;
        move_to(l, fit_(points[0]));
        for (size_t i = 1; i < points.size(); ++i) line_to(l, fit_(points[i]));
        if (closed) close_path(l);
    }
    void marker(layer l, point2 p) override {
        pen_ = off_picture;
        const point2 q = fit_(p);
        constexpr double r = marker_radius;
        move_to(l, {q.x - r, q.y});
        line_to(l, {q.x + r, q.y});
        move_to(l, {q.x, q.y - r});
        line_to(l, {q.x, q.y + r});
        circle(l, q, r / 2);
    }
    void mesh_begin(layer l) override {
        mesh_layer_ = l;
        pen_ = off_picture;
    }
    void edge(point2 a, point2 b) override {
        const point2 qa = fit_(a), qb = fit_(b);
        if (links_[static_cast<int>(mesh_layer_)].add(qa, qb)) return;
        const uint64_t sa = spot(qa), sb = spot(qb);
        if (sa != off_picture && sb != off_picture && !drawn_.insert(mesh_layer_, sa, sb)) return;
        if (sa == off_picture || pen_ != sa) move_to(mesh_layer_, qa);
        line_to(mesh_layer_, qb);
        pen_ = sb;
    }
    void mesh_end() override { pen_ = off_picture; }

protected:
    virtual void move_to(layer l, point2 p) = 0;
    virtual void line_to(layer l, point2 p) = 0;
    virtual void close_path(layer l) = 0;
    virtual void circle(layer l, point2 centre, double radius) = 0;

    const link_map& links(layer l) const { return links_[static_cast<int>(l)]; }

private:
    const fit& fit_;
    link_map links_[layer_count];
    edge_set drawn_;
    layer mesh_layer_ = layer::mesh;
    uint64_t pen_ = off_picture;  // where the current stroke of a mesh ends
};

const char* view_caption(picture_view v) {
    switch (v) {
        case picture_view::side: return "side view: z right, y up";
        case picture_view::top: return "top view: x right, z down";
        case picture_view::front: break;
    }
    return "front view: x right, y up";
}

std::string heading(const picture_options& o) {
    return o.title.empty() ? view_caption(o.view) : o.title + "  (" + view_caption(o.view) + ")";
}

// Where each legend entry starts: a short stroke in the layer's colour, then
// its text, measured with the font the PNG uses.
void legend_positions(cairo_t* cr, const bool (&used)[layer_count], double (&x)[layer_count]) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, legend_size);
    double at = margin;
    for (int l = 0; l < layer_count; ++l) {
        x[l] = at;
        if (!used[l]) continue;
        cairo_text_extents_t e;
        cairo_text_extents(cr, styles[l].legend, &e);
        at += 21 + e.x_advance + 18;
    }
}

void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw tool_error(std::string("cannot draw the picture (") + what + "): " + cairo_status_to_string(status));
}

// Owns a cairo surface and its context; released on every path out.
struct canvas {
    explicit canvas(cairo_surface_t* s) : surface(s), cr(cairo_create(s)) {}
    ~canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    canvas(const canvas&) = delete;
    canvas& operator=(const canvas&) = delete;
    cairo_surface_t* surface;
    cairo_t* cr;
};

// --- PNG -----------------------------------------------------------------------
// Each layer is a coverage mask (A8), stroked by cairo a batch at a time and
// with the links added; the masks are laid on the picture in layer order,
// each in its colour.

class png_painter final : public painter {
public:
    using painter::painter;
    ~png_painter() override {
        for (auto& m : masks_)
            if (m) delete m;
    }

    void compose(cairo_t* cr) {
        for (int i = 0; i < layer_count; ++i) {
            const layer l = static_cast<layer>(i);
            if (!masks_[i] && links(l).empty()) continue;
            canvas& m = mask(l);
            cairo_stroke(m.cr);
            check(cairo_status(m.cr), "layer");
            cairo_surface_flush(m.surface);
            add_links(m.surface, links(l), style(l).width);
            cairo_surface_mark_dirty(m.surface);
            const layer_style& s = style(l);
            cairo_set_source_rgba(cr, s.r, s.g, s.b, s.alpha);
            cairo_mask_surface(cr, m.surface, 0, 0);
        }
    }

protected:
    void move_to(layer l, point2 p) override {
        canvas& m = mask(l);
        // Stroking in batches keeps cairo's path small however big the mesh.
        if (pending_[static_cast<int>(l)] >= 4096) {
            cairo_stroke(m.cr);
            pending_[static_cast<int>(l)] = 0;
        }
        cairo_move_to(m.cr, p.x, p.y);
    }
    void line_to(layer l, point2 p) override {
        cairo_line_to(mask(l).cr, p.x, p.y);
        ++pending_[static_cast<int>(l)];
    }
    void close_path(layer l) override { cairo_close_path(mask(l).cr); }
    void circle(layer l, point2 c, double r) override {
        canvas& m = mask(l);
        cairo_new_sub_path(m.cr);
        cairo_arc(m.cr, c.x, c.y, r, 0, 2 * pi);
        ++pending_[static_cast<int>(l)];
    }

private:
    canvas& mask(layer l) {
        canvas*& m = masks_[static_cast<int>(l)];
        if (!m) {
            m = new canvas(cairo_image_surface_create(CAIRO_FORMAT_A8, picture_width, picture_height));
            check(cairo_surface_status(m->surface), "layer");
            cairo_set_source_rgba(m->cr, 0, 0, 0, 1);
            cairo_set_line_width(m->cr, style(l).width);
            cairo_set_line_join(m->cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(m->cr, CAIRO_LINE_CAP_ROUND);
        }
        return *m;
    }

    // A link covers about its width times the half of its length that lies
    // in each of its two pixels; an edge inside one pixel about its width
    // times half a pixel. Coverage adds up to a full pixel, and joins what
    // cairo stroked as a union would.
    static void add_links(cairo_surface_t* surface, const link_map& links, double width) {
        if (links.empty()) return;
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const double axial = 0.5 * width, diagonal = 0.7071 * width, inner = 0.5 * width;
        for (long y = 0; y < picture_height; ++y)
            for (long x = 0; x < picture_width; ++x) {
                const uint8_t own = links.at(x, y);
                const int straight = ((own & east) != 0) + ((own & south) != 0) + ((links.at(x - 1, y) & east) != 0) +
                                     ((links.at(x, y - 1) & south) != 0);
                const int slanted = ((own & south_east) != 0) + ((own & south_west) != 0) +
                                    ((links.at(x - 1, y - 1) & south_east) != 0) +
                                    ((links.at(x + 1, y - 1) & south_west) != 0);
                if (!straight && !slanted && !(own & dot)) continue;
                const double c =
                    std::min(1.0, straight * axial + slanted * diagonal + ((own & dot) ? inner : 0.0));
                unsigned char& a = data[y * stride + x];
                a = static_cast<unsigned char>(255 - std::lround((255 - a) * (1.0 - c)));
            }
    }

    canvas* masks_[layer_count] = {};
    long pending_[layer_count] = {};
};

// --- SVG -----------------------------------------------------------------------
// One path a layer, coordinates in tenths of a pixel, relative where that is
// shorter; the links as runs along rows, columns and diagonals.

class svg_painter final : public painter {
public:
    using painter::painter;

    void write(std::string& out, const picture_options& o, const bool (&used)[layer_count]) {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
               std::to_string(picture_width) + "px\" height=\"" + std::to_string(picture_height) +
               "px\" viewBox=\"0 0 " + std::to_string(picture_width) + " " + std::to_string(picture_height) +
               "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
        if (o.boxed)
            out += "<clipPath id=\"view\"><rect x=\"0\" y=\"" + std::to_string(static_cast<int>(title_band)) + "\" width=\"" +
                   std::to_string(picture_width) + "\" height=\"" +
                   std::to_string(static_cast<int>(picture_height - title_band - legend_band)) + "\"/></clipPath>\n";
        for (int i = 0; i < layer_count; ++i) {
            const layer l = static_cast<layer>(i);
            path_of_links(l);
            const std::string& d = paths_[i].d;
            if (d.empty()) continue;
            const layer_style& s = styles[i];
            if (o.boxed) out += "<g clip-path=\"url(#view)\">";
            out += "<path fill=\"none\" stroke=\"" + colour(s.r, s.g, s.b) + "\" stroke-opacity=\"" + decimal(s.alpha) +
                   "\" stroke-width=\"" + decimal(s.width) +
                   "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"";
            out += d;
            out += o.boxed ? "\"/></g>\n" : "\"/>\n";
        }
        texts(out, o, used);
        out += "</svg>\n";
    }

protected:
    void move_to(layer l, point2 p) override {
        path& t = paths_[static_cast<int>(l)];
        t.command('M');
        t.pair(tenths(p.x), tenths(p.y));
        t.x = t.start_x = tenths(p.x);
        t.y = t.start_y = tenths(p.y);
        t.last = 'L';  // further pairs after M are lines to absolute points
    }
    void line_to(layer l, point2 p) override {
        path& t = paths_[static_cast<int>(l)];
        const long x = tenths(p.x), y = tenths(p.y);
        t.command('l');
        t.pair(x - t.x, y - t.y);
        t.x = x;
        t.y = y;
    }
    void close_path(layer l) override {
        path& t = paths_[static_cast<int>(l)];
        t.command('z');
        t.x = t.start_x;
        t.y = t.start_y;
    }
    void circle(layer l, point2 c, double r) override {
        move_to(l, {c.x + r, c.y});
        path& t = paths_[static_cast<int>(l)];
        const long rr = tenths(r);
        for (long dx : {-2 * rr, 2 * rr}) {
            t.command('a');
            t.pair(rr, rr);
            t.d += " 0 1 0";
            t.pair(dx, 0);
            t.x += dx;
        }
    }

private:
    struct path {
        std::string d;
        long x = 0, y = 0, start_x = 0, start_y = 0;  // tenths of a pixel
        char last = 0;
        bool number_last = false;

        void command(char c) {
            if (c == last && c != 'M' && c != 'z' && c != 'a') return;  // repeated implicitly
            d += c;
            last = c;
            number_last = false;
        }
        void number(long t) {
            // Tenths as the shortest decimal: 12.5, -3, .5
            if (number_last && t >= 0) d += ' ';
            if (t < 0) {
                d += '-';
                t = -t;
            }
            if (t >= 10 || t == 0) d += std::to_string(t / 10);
            if (t % 10) {
                d += '.';
                d += static_cast<char>('0' + t % 10);
            }
            number_last = true;
        }
        void pair(long a, long b) {
            number(a);
            number(b);
        }
    };

    static long tenths(double v) { return std::lround(v * 10.0); }

    // Runs of links from pixel centre to pixel centre, and the pixels that
    // hold an edge but no link as dots.
    void path_of_links(layer l) {
        const link_map& m = links(l);
        if (m.empty()) return;
        path& t = paths_[static_cast<int>(l)];
        auto run = [&](long x, long y, long dx, long dy, uint8_t bit) {
            if (!(m.at(x, y) & bit) || (m.at(x - dx, y - dy) & bit)) return;  // not the start of a run
            long n = 0;
            while (m.at(x + n * dx, y + n * dy) & bit) ++n;
            t.command('M');
            t.pair(x * 10 + 5, y * 10 + 5);
            t.command('l');
            t.pair(n * dx * 10, n * dy * 10);
            t.x = (x + n * dx) * 10 + 5;
            t.y = (y + n * dy) * 10 + 5;
        };
        for (long y = 0; y < picture_height; ++y)
            for (long x = 0; x < picture_width; ++x) {
                const uint8_t own = m.at(x, y);
                const bool touched = (own & (east | south | south_east | south_west)) ||
                                     (m.at(x - 1, y) & east) || (m.at(x, y - 1) & south) ||
                                     (m.at(x - 1, y - 1) & south_east) || (m.at(x + 1, y - 1) & south_west);
                if (!touched) {
                    if (own & dot) {
                        t.command('M');
                        t.pair(x * 10 + 5, y * 10 + 5);
                        t.d += "h0";
                        t.last = 'h';
                        t.number_last = true;
                        t.x = x * 10 + 5;
                        t.y = y * 10 + 5;
                    }
                    continue;
                }
                run(x, y, 1, 0, east);
                run(x, y, 0, 1, south);
                run(x, y, 1, 1, south_east);
                run(x, y, -1, 1, south_west);
            }
    }

    // Hundredths as the shortest decimal, whatever the locale: 0.45 -> .45
    static std::string decimal(double v) {
        long h = std::lround(v * 100.0);
        std::string s;
        if (h < 0) {
            s += '-';
            h = -h;
        }
        if (h >= 100 || h == 0) s += std::to_string(h / 100);
        if (h % 100) {
            s += '.';
            s += static_cast<char>('0' + h % 100 / 10);
            if (h % 10) s += static_cast<char>('0' + h % 10);
        }
        return s;
    }

    static std::string colour(double r, double g, double b) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string s = "#";
        for (double c : {r, g, b}) {
            const long v = std::clamp(std::lround(c * 255.0), 0L, 255L);
            s += hex[v >> 4];
            s += hex[v & 15];
        }
        return s;
    }

    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
            }
        }
        return out;
    }

    static std::string text_element(double x, double y, double size, const std::string& text) {
        return "<text x=\"" + decimal(x) + "\" y=\"" + decimal(y) + "\" font-family=\"sans-serif\" font-size=\"" +
               decimal(size) + "\" fill=\"#1a1a1a\">" + escaped(text) + "</text>\n";
    }

    static void texts(std::string& out, const picture_options& o, const bool (&used)[layer_count]) {
        out += text_element(margin, margin, title_size, heading(o));
        double x[layer_count];
        {
            canvas scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
            legend_positions(scratch.cr, used, x);
        }
        const double y = picture_height - margin;
        for (int l = 0; l < layer_count; ++l) {
            if (!used[l]) continue;
            const layer_style& s = styles[l];
            out += "<path stroke=\"" + colour(s.r, s.g, s.b) + "\" stroke-opacity=\"" + decimal(std::max(s.alpha, 0.8)) +
                   "\" stroke-width=\"3\" d=\"M" + decimal(x[l]) + " " + decimal(y - 4) + "h16\"/>\n";
            out += text_element(x[l] + 21, y, legend_size, s.legend);
        }
    }

    path paths_[layer_count];
};

// The title, and a legend of the layers the picture holds.
void draw_texts(cairo_t* cr, const picture_options& o, const bool (&used)[layer_count]) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, title_size);
    cairo_move_to(cr, margin, margin);
    cairo_show_text(cr, heading(o).c_str());

    double x[layer_count];
    legend_positions(cr, used, x);
    cairo_set_font_size(cr, legend_size);
    const double y = picture_height - margin;
    for (int l = 0; l < layer_count; ++l) {
        if (!used[l]) continue;
        const layer_style& s = styles[l];
        cairo_set_source_rgba(cr, s.r, s.g, s.b, std::max(s.alpha, 0.8));
        cairo_set_line_width(cr, 3.0);
        cairo_move_to(cr, x[l], y - 4);
        cairo_line_to(cr, x[l] + 16, y - 4);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, x[l] + 21, y);
        cairo_show_text(cr, s.legend);
    }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Valid UTF-8 (the title goes into a PNG through cairo and into SVG text).
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        static constexpr uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < lowest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool ends_with(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

picture_view parse_picture_view(const std::string& word) {
    if (word == "front") return picture_view::front;
    if (word == "side") return picture_view::side;
    if (word == "top") return picture_view::top;
    throw tool_error("unknown view " + vhost::quoted(word) + " (front, side, top)");
}

std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           const picture_options& options, bool svg) {
    if (!valid_utf8(options.title)) throw tool_error("the title is not UTF-8 text");
    const projector project(options.view);
    bounds_sink bounds;
    {
        scene_walker walk(project, options, bounds);
        walk.shapes(s.top());
        walk.drawing(s, drawing);
    }
    // A view box: its eight corners seen from the view set the fit.
    bounds_sink box;
    if (options.boxed)
        for (int c = 0; c < 8; ++c)
            box.add(project({c & 1 ? options.box_high.x : options.box_low.x, c & 2 ? options.box_high.y : options.box_low.y,
                             c & 4 ? options.box_high.z : options.box_low.z}));
    const fit f(options.boxed ? box : bounds);

    std::string bytes;
    if (svg) {
        svg_painter paint(f);
        scene_walker walk(project, options, paint);
        walk.shapes(s.top());
        walk.drawing(s, drawing);
        paint.write(bytes, options, bounds.used);
        return bytes;
    }

    canvas c(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture_width, picture_height));
    check(cairo_surface_status(c.surface), "surface");
    cairo_set_source_rgb(c.cr, 1, 1, 1);
    cairo_paint(c.cr);
    {
        png_painter paint(f);
        scene_walker walk(project, options, paint);
        walk.shapes(s.top());
        walk.drawing(s, drawing);
        // Zoomed in, what lies beyond the box stays out of the title and legend.
        cairo_save(c.cr);
        if (options.boxed) {
            cairo_rectangle(c.cr, 0, title_band, picture_width, picture_height - title_band - legend_band);
            cairo_clip(c.cr);
        }
        paint.compose(c.cr);
        cairo_restore(c.cr);
    }
    draw_texts(c.cr, options, bounds.used);
    check(cairo_status(c.cr), "drawing");
    cairo_surface_flush(c.surface);
    check(cairo_surface_write_to_png_stream(c.surface, append_bytes, &bytes), "PNG");
    return bytes;
}

std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           picture_view view, bool svg, const std::string& title) {
    picture_options o;
    o.view = view;
    o.title = title;
    return render_picture(s, drawing, o, svg);
}

void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   const std::string& path, const picture_options& options) {
    const std::string name = std::filesystem::path(path).filename().string();
    bool svg = false;
    if (ends_with(name, ".svg")) svg = true;
    else if (!ends_with(name, ".png"))
        throw tool_error("picture " + vhost::quoted(path) + ": the name must end in .png or .svg");
    std::string bytes;
    try {
        bytes = render_picture(s, drawing, options, svg);
    } catch (const tool_error& e) {
        throw tool_error(path + ": " + e.what());
    }
    write_file_atomically(path, bytes);
}

void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   picture_view view, const std::string& path, const std::string& title) {
    picture_options o;
    o.view = view;
    o.title = title;
    write_picture(s, drawing, path, o);
}

}  // namespace vask::tool
