#pragma once
// Run-time deformers: built from their records at the start of a pass, held
// in a list that owns them, destroyed together at its end.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/geometry.h"
#include "engine/kernel.h"
#include "engine/muscle.h"
#include "model/records.h"
#include "plugin/host_api.h"

namespace vask {

class Vask_class {
public:
    Vask_class() = default;
    virtual ~Vask_class() = default;
    Vask_class(const Vask_class&) = delete;
    Vask_class& operator=(const Vask_class&) = delete;

    // A muscle keeps t until its next deformation_matrix().
    virtual void set_position_parameter(float t);
    virtual bool scales_strength() const;
    // Carries a point from the basis pose to the current pose.
    virtual mat4 deformation_matrix() = 0;

    int32_t kind = 0;
    bool active = false;
    bool show_wireframe = false;
    int8_t falloff = 4;
    float max_range = 0.0f;
    float min_range = 0.0f;
    float strength = 1.0f;
    // Spheres and lines: basis_matrix, basis_inverse, current_matrix.
    // Muscles: muscle_basis, muscle_basis_inverse, muscle_current_frame.
    mat4 basis_matrix = identity_matrix;
    mat4 basis_inverse = identity_matrix;
    mat4 current_matrix = identity_matrix;
    int32_t plus_level = 0;

protected:
    // The header fields every record has.
    template <class Record>
    void take_header(const Record& r) {
        kind = r.kind;
        active = r.active;
        show_wireframe = r.show_wireframe;
        falloff = r.falloff;
        max_range = r.max_range;
        min_range = r.min_range;
        strength = r.strength;
    }
};

// The active deformers of one pass, in walk order.
using deformer_list = std::vector<std::unique_ptr<Vask_class>>;

class Line_Sphere_class : public Vask_class {
public:
    Line_Sphere_class(const Vask_basic_class& record, int32_t plus_level);
    bool scales_strength() const override;
    mat4 deformation_matrix() override;
    float deformation_element(int row, int col) const;

    bool scale_strength = false;
    mat4 relative_matrix = identity_matrix;  // mat4_mul(basis_inverse, current_matrix)
};

class Muscle_class : public Vask_class {
public:
    Muscle_class(const Muscle_basic_class& record, int32_t plus_level);
    void set_position_parameter(float t) override;
    mat4 deformation_matrix() override;

    mat4 tendon1_current = identity_matrix;
    mat4 tendon2_current = identity_matrix;
    mat4 tendon1_basis_inverse = identity_matrix;
    mat4 tendon2_basis_inverse = identity_matrix;
    float end_scale = 1.0f;
    float twist = 0.0f;
    float stretch = 1.0f;
    float center_bulge = 0.0f;
    float basis_scale_ratio = 1.0f;
    float t = 0.0f;

    muscle_shape shape() const;
    // The matrices and numbers of the record it was built from.
    muscle_tendons tendons() const;
};

// Reads the record of the deformer part from the open stream, whose flags
// word the caller has read: a Muscle_class when kind_of(flags_word) is a
// muscle, else a Line_Sphere_class, with the part's plus level taken up to the
// shape whose handle is vask_handle. Host read failures (a short record)
// propagate.
std::unique_ptr<Vask_class> make_deformer(shape_interface* part, stream_interface* stream,
                                          int32_t vask_handle, int32_t flags_word);

// Whether the deformer's matrices can move points at all: its basis (a
// muscle's muscle_basis) finite and invertible, the stored inverses it uses
// finite (a muscle's tendon basis inverses also invertible: a tendon that had
// no inverse when the muscle was fixed left its own matrix there), and its
// current matrices finite. A deformer that fails takes no part in a pass.
bool has_usable_matrices(const Vask_class& deformer);
// has_usable_matrices, and when the answer is no, one line in the message
// window naming the deformer part, the first time only (see once_notice).
bool admit_to_pass(const Vask_class& deformer, shape_interface* part);

// Everything the point loops need from one run-time deformer, and from the
// pass's list, in list order.
resolved_deformer resolve_deformer(const Vask_class& deformer);
std::vector<resolved_deformer> resolve_deformers(const deformer_list& list);

// Plus level from names: trailing "*" -> 0, k trailing "+" -> k, else the
// parent's, stopping with 0 at the shape whose handle is stop_handle.
int32_t plus_level_of(shape_interface* shape, int32_t stop_handle);

}  // namespace vask
