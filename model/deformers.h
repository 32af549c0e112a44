#pragma once
// Run-time deformers: built from their records at the start of a pass, chained
// in a singly linked list, destroyed together at its end.

#include <cstdint>

#include "engine/geometry.h"
#include "model/records.h"
#include "plugin/host_api.h"

namespace vask {

// Number of run-time deformers alive; sizes the pass's per-deformer arrays.
extern int deformer_count;

class Vask_class : public Basic_class {
public:
    Vask_class();
    ~Vask_class() override;
    Vask_class(const Vask_class&) = delete;
    Vask_class& operator=(const Vask_class&) = delete;

    // 1: read_from (pure, from Basic_class)
    // 2: a muscle keeps t until its next deformation_matrix()
    virtual void set_position_parameter(float t);
    // 3
    virtual bool scales_strength() const;
    // 4: carries a point from the basis pose to the current pose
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
    Vask_class* next = nullptr;
};

class Line_Sphere_class : public Vask_class {
public:
    // Reads the record from the open stream; a short record raises the host's
    // failure (the object is then destroyed and the count restored).
    Line_Sphere_class(shape_interface* part, stream_interface* stream, int32_t vask_handle);
    bool read_from(stream_interface* stream) override;
    bool scales_strength() const override;
    mat4 deformation_matrix() override;
    float deformation_element(int row, int col) const;

    bool scale_strength = false;
    mat4 relative_matrix = identity_matrix;  // mat4_mul(basis_inverse, current_matrix)
};

// What shapes a muscle's deformation for a position parameter t.
struct muscle_shape {
    mat4 muscle_basis_inverse = identity_matrix;
    mat4 muscle_current_frame = identity_matrix;
    float stretch = 1.0f;
    float twist = 0.0f;
    float end_scale = 1.0f;
    float center_bulge = 0.0f;
};
// mat4_mul(mat4_mul(muscle_basis_inverse, R(t)), muscle_current_frame)
mat4 muscle_deformation(const muscle_shape& m, float t);

class Muscle_class : public Vask_class {
public:
    Muscle_class(shape_interface* part, stream_interface* stream, int32_t vask_handle);
    bool read_from(stream_interface* stream) override;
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
};

// A Muscle_class when (flags & 0x7000) is 0x1000, else a Line_Sphere_class;
// null when memory cannot be had. Host read failures propagate.
Vask_class* make_deformer(shape_interface* part, stream_interface* stream, int32_t vask_handle,
                          int32_t flags);
// Deletes a list from its head.
void destroy_deformer_list(Vask_class* head);

// Whether the deformer's matrices can move points at all: its basis (a
// muscle's muscle_basis) finite and invertible, the stored inverses it uses
// finite (a muscle's tendon basis inverses also invertible: a tendon that had
// no inverse when the muscle was fixed left its own matrix there), and its
// current matrices finite. A deformer that fails takes no part in a pass.
bool has_usable_matrices(const Vask_class& deformer);
// has_usable_matrices, and when the answer is no, one line in the message
// window naming the deformer part, the first time only (see once_notice).
bool admit_to_pass(const Vask_class& deformer, shape_interface* part);

// The rotation that turns direction a onto direction b (identity when opposite).
mat4 rotation_between(vec3 a, vec3 b);
// Rows 0 and 1 made perpendicular to row 2, both with row 0's old length.
mat4 straighten_frame(const mat4& g);

// Plus level from names: trailing "*" -> 0, k trailing "+" -> k, else the
// parent's, stopping with 0 at the shape whose handle is stop_handle.
int32_t plus_level_of(shape_interface* shape, int32_t stop_handle);

}  // namespace vask
