#include "tools/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>

#include <cairo-svg.h>
#include <cairo.h>

#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

struct point2 {
    double x = 0.0, y = 0.0;
};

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

// Receives everything to draw, projected, one shape at a time.
class sink {
public:
    virtual ~sink() = default;
    virtual void path(layer l, const std::vector<point2>& points, bool closed) = 0;
    virtual void marker(layer l, point2 p) = 0;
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

bool finite(point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Walks the scene and the drawing record, handing every outline to a sink in
// world coordinates projected to the view. Used twice: to fit, then to draw.
class scene_walker {
public:
    scene_walker(const projector& project, sink& out) : project_(project), out_(out) {}

    void shapes(const vhost::node* n, bool faint) {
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
            case shape_light: out_.marker(faint ? layer::reference : layer::light, world(d.position, frame)); break;
            default: break;
        }
        const bool target = is_target(n);
        for (size_t i = 0; i < n->sons().size(); ++i)
            shapes(n->sons()[i], faint || (target && i == 0));
    }

    void drawing(const vhost::scene& s, const std::vector<vhost::draw_call>& calls) {
        for (const vhost::draw_call& c : calls) {
            const vhost::node* n = s.by_handle(c.shape);
            const mat4 frame = n ? n->local_frame() : identity_matrix;
            if (c.call == "sphere") {
                sphere(mat4_mul(c.matrix, frame), layer::wireframe);
            } else {
                pts_.clear();
                for (const vec3& p : c.points) pts_.push_back(world(p, frame));
                emit(layer::wireframe, c.closed);
            }
        }
    }

private:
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
            if (pts_.size() >= 2) out_.path(l, pts_, closed);
            return;
        }
        std::vector<point2> run;
        for (const point2& p : pts_) {
            if (finite(p)) {
                run.push_back(p);
                continue;
            }
            if (run.size() >= 2) out_.path(l, run, false);
            run.clear();
        }
        if (run.size() >= 2) out_.path(l, run, false);
    }

    void mesh(const vhost::shape_data& d, const mat4& frame, layer l) {
        const size_t count = d.vertices.size();
        projected_.resize(count);
        for (size_t i = 0; i < count; ++i) projected_[i] = world(d.vertices[i], frame);
        // Each edge once, although neighbouring faces share it.
        edges_.clear();
        for (const std::vector<int>& f : d.faces)
            for (size_t k = 0; k < f.size(); ++k) {
                const int a = f[k], b = f[(k + 1) % f.size()];
                if (a < 0 || b < 0 || static_cast<size_t>(a) >= count || static_cast<size_t>(b) >= count || a == b)
                    continue;
                edges_.push_back(a < b ? std::pair{a, b} : std::pair{b, a});
            }
        std::sort(edges_.begin(), edges_.end());
        edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
        for (const auto& [a, b] : edges_) {
            pts_.assign({projected_[a], projected_[b]});
            emit(l, false);
        }
    }

    // Outline of the unit circle in the plane of rows i and j of m.
    void circle(const mat4& m, int i, int j, layer l) {
        constexpr int steps = 48;
        pts_.clear();
        for (int k = 0; k < steps; ++k) {
            const double a = 2.0 * 3.14159265358979323846 * k / steps;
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
    sink& out_;
    std::vector<point2> pts_;
    std::vector<point2> projected_;
    std::vector<std::pair<int, int>> edges_;
};

class bounds_sink final : public sink {
public:
    void path(layer l, const std::vector<point2>& points, bool) override {
        for (const point2& p : points) add(p);
        used[static_cast<int>(l)] = true;
    }
    void marker(layer l, point2 p) override {
        if (!finite(p)) return;
        add(p);
        used[static_cast<int>(l)] = true;
    }
    bool used[layer_count] = {};
    bool empty() const { return lo_.x > hi_.x; }
    point2 lo_{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    point2 hi_{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};

private:
    void add(point2 p) {
        lo_ = {std::min(lo_.x, p.x), std::min(lo_.y, p.y)};
        hi_ = {std::max(hi_.x, p.x), std::max(hi_.y, p.y)};
    }
};

constexpr double margin = 24.0;
constexpr double title_band = 34.0;
constexpr double legend_band = 40.0;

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

// Paths are gathered per layer and stroked once per shape, so that a dense
// mesh is one path (one element in an SVG).
class cairo_sink final : public sink {
public:
    cairo_sink(cairo_t* cr, const fit& f) : cr_(cr), fit_(f) {}
    void path(layer l, const std::vector<point2>& points, bool closed) override {
        select(l);
        const point2 first = fit_(points[0]);
        cairo_move_to(cr_, first.x, first.y);
        for (size_t i = 1; i < points.size(); ++i) {
            const point2 p = fit_(points[i]);
            cairo_line_to(cr_, p.x, p.y);
        }
        if (closed) cairo_close_path(cr_);
    }
    void marker(layer l, point2 p) override {
        if (!finite(p)) return;
        select(l);
        const point2 q = fit_(p);
        constexpr double r = 6.0;
        cairo_move_to(cr_, q.x - r, q.y);
        cairo_line_to(cr_, q.x + r, q.y);
        cairo_move_to(cr_, q.x, q.y - r);
        cairo_line_to(cr_, q.x, q.y + r);
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, q.x, q.y, r / 2, 0, 2 * 3.14159265358979323846);
    }
    void flush() {
        if (!open_) return;
        const layer_style& s = styles[static_cast<int>(layer_)];
        cairo_set_source_rgba(cr_, s.r, s.g, s.b, s.alpha);
        cairo_set_line_width(cr_, s.width);
        cairo_stroke(cr_);
        open_ = false;
    }

private:
    void select(layer l) {
        if (open_ && l != layer_) flush();
        layer_ = l;
        open_ = true;
    }
    cairo_t* cr_;
    const fit& fit_;
    layer layer_ = layer::mesh;
    bool open_ = false;
};

// Draws the layers one after the other (each a walk), faint ones first.
class layer_filter final : public sink {
public:
    layer_filter(cairo_sink& to, layer keep) : to_(to), keep_(keep) {}
    void path(layer l, const std::vector<point2>& points, bool closed) override {
        if (l == keep_) to_.path(l, points, closed);
    }
    void marker(layer l, point2 p) override {
        if (l == keep_) to_.marker(l, p);
    }

private:
    cairo_sink& to_;
    layer keep_;
};

const char* view_caption(picture_view v) {
    switch (v) {
        case picture_view::side: return "side view: z right, y up";
        case picture_view::top: return "top view: x right, z down";
        case picture_view::front: break;
    }
    return "front view: x right, y up";
}

// The title, and a legend of the layers the picture holds.
void draw_texts(cairo_t* cr, picture_view view, const std::string& title, const bool (&used)[layer_count]) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 15.0);
    cairo_move_to(cr, margin, margin);
    const std::string heading = title.empty() ? view_caption(view) : title + "  (" + view_caption(view) + ")";
    cairo_show_text(cr, heading.c_str());

    // Legend: a short stroke in each layer's colour and what it means.
    cairo_set_font_size(cr, 12.0);
    double x = margin;
    const double y = picture_height - margin;
    for (int l = 0; l < layer_count; ++l) {
        if (!used[l]) continue;
        const layer_style& s = styles[l];
        cairo_set_source_rgba(cr, s.r, s.g, s.b, std::max(s.alpha, 0.8));
        cairo_set_line_width(cr, 3.0);
        cairo_move_to(cr, x, y - 4);
        cairo_line_to(cr, x + 16, y - 4);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, x + 21, y);
        cairo_show_text(cr, s.legend);
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.legend, &e);
        x += 21 + e.x_advance + 18;
    }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw tool_error(std::string("cannot draw the picture (") + what + "): " + cairo_status_to_string(status));
}

// Owns a cairo surface and context; released on every path out.
struct canvas {
    canvas(cairo_surface_t* s) : surface(s), cr(cairo_create(s)) {}
    ~canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    canvas(const canvas&) = delete;
    canvas& operator=(const canvas&) = delete;
    cairo_surface_t* surface;
    cairo_t* cr;
};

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
    throw tool_error("unknown view \"" + word + "\" (front, side, top)");
}

std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           picture_view view, bool svg, const std::string& title) {
    const projector project(view);
    bounds_sink bounds;
    {
        scene_walker walk(project, bounds);
        walk.shapes(s.top(), false);
        walk.drawing(s, drawing);
    }
    const fit f(bounds);

    std::string bytes;
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create_for_stream(append_bytes, &bytes, picture_width, picture_height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture_width, picture_height);
    {
        canvas c(surface);
        check(cairo_surface_status(c.surface), "surface");
        if (svg) cairo_svg_surface_set_document_unit(c.surface, CAIRO_SVG_UNIT_PX);
        cairo_set_source_rgb(c.cr, 1, 1, 1);
        cairo_paint(c.cr);
        cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_ROUND);
        cairo_sink draw(c.cr, f);
        for (int l = 0; l < layer_count; ++l) {
            layer_filter only(draw, static_cast<layer>(l));
            scene_walker walk(project, only);
            walk.shapes(s.top(), false);
            walk.drawing(s, drawing);
            draw.flush();
        }
        draw_texts(c.cr, view, title, bounds.used);
        check(cairo_status(c.cr), "drawing");
        if (svg) {
            cairo_surface_finish(c.surface);
            check(cairo_surface_status(c.surface), "SVG");
        } else {
            cairo_surface_flush(c.surface);
            check(cairo_surface_write_to_png_stream(c.surface, append_bytes, &bytes), "PNG");
        }
    }
    return bytes;
}

void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   picture_view view, const std::string& path, const std::string& title) {
    const std::string name = std::filesystem::path(path).filename().string();
    bool svg = false;
    if (ends_with(name, ".svg")) svg = true;
    else if (!ends_with(name, ".png")) throw tool_error("picture \"" + path + "\": the name must end in .png or .svg");
    std::string bytes;
    try {
        bytes = render_picture(s, drawing, view, svg, title);
    } catch (const tool_error& e) {
        throw tool_error(path + ": " + e.what());
    }
    write_file_atomically(path, bytes);
}

}  // namespace vask::tool
