// Creation brackets and placement steps of the simulated host, driven as the
// plug-in drives them.

#include <gtest/gtest.h>

#include <algorithm>

#include "host/host.h"

using namespace vhost;

namespace {

node* create_deformer_part(scene& s, const char* name) {
    s.begin_creation();
    s.begin_deformer_part(name);
    s.end_deformer_part();
    s.end_creation();
    return static_cast<node*>(s.active_shape());
}

node* create_plain_part(scene& s, const char* name) {
    s.begin_creation();
    s.begin_part(name);
    s.end_part();
    s.end_creation();
    return static_cast<node*>(s.active_shape());
}

void expect_brackets_closed(const scene& s) {
    for (bracket b : {bracket::scene_update, bracket::creation, bracket::part,
                      bracket::deformer_part, bracket::target_part, bracket::shape_edit})
        EXPECT_EQ(s.bracket_depth(b), 0) << static_cast<int>(b);
}

}  // namespace

TEST(HostCreation, NewPartLandsNextToTheActiveShapeOrInsideAnEmptyActivePart) {
    scene s;
    node* mesh = s.add_grid("mesh", 1, 1, 1.0f);

    // Nothing active: last son of the top.
    node* first = create_deformer_part(s, "first");
    EXPECT_EQ(first->parent_node(), s.top());
    EXPECT_EQ(first->sister(), mesh);
    EXPECT_EQ(first->part_kind_value(), vask::part_deformer);
    EXPECT_EQ(first->name_utf8(), "first");

    // Active shape with a brother after it: the new part goes between them.
    s.select({mesh});
    node* second = create_deformer_part(s, nullptr);
    EXPECT_EQ(second->sister(), mesh);
    EXPECT_EQ(second->next_brother(), first);
    EXPECT_EQ(second->name_utf8(), "");

    // A fresh deformer is an empty part of kind 1: what follows goes beside it.
    node* third = create_plain_part(s, "third");
    EXPECT_EQ(third->sister(), second);

    // An empty plain part that is active receives the new part as its first son.
    node* group = s.add_part("[Muscles] 1");
    s.select({group});
    node* muscle = create_deformer_part(s, "muscle");
    EXPECT_EQ(muscle->parent_node(), group);
    node* muscle2 = create_deformer_part(s, "muscle 2");
    EXPECT_EQ(muscle2->parent_node(), group);
    EXPECT_EQ(muscle2->sister(), muscle);
    EXPECT_EQ(s.selected_count(), 1);
    expect_brackets_closed(s);
}

TEST(HostCreation, UnbalancedBracketsShowInTheDepthAndTheLog) {
    scene s;
    s.begin_scene_update();
    s.begin_creation();
    s.begin_part("x");
    EXPECT_EQ(s.bracket_depth(bracket::part), 1);
    EXPECT_THROW(s.end_deformer_part(), host_usage_error);  // not what was begun
    EXPECT_EQ(s.bracket_depth(bracket::deformer_part), -1);
    s.end_part();
    s.end_creation();
    s.end_scene_update();
    s.end_scene_update();
    EXPECT_EQ(s.bracket_depth(bracket::scene_update), -1);
    EXPECT_EQ(s.log().back(), "unbalanced end_scene_update");
}

// What new_vask_part does after a deformer was drawn: a part next to it, then
// edit_step_a/b move the deformer into the new part.
TEST(HostPlacement, EditStepsMoveTheBrotherBeforeTheActivePartIntoIt) {
    scene s;
    node* before = s.add_grid("before", 1, 1, 1.0f);
    s.select({before});
    node* deformer = create_deformer_part(s, "V.A.S.K.(sphere)");
    node* vask_part = create_plain_part(s, "");
    EXPECT_EQ(vask_part->sister(), deformer);
    s.edit_step_a(1);
    s.edit_step_b(1);
    EXPECT_EQ(deformer->parent_node(), vask_part);
    EXPECT_EQ(vask_part->first_son(), deformer);
    EXPECT_EQ(vask_part->sister(), before);
    EXPECT_EQ(s.active_shape(), deformer);
    EXPECT_EQ(deformer->sequence_number(), vask_part->sequence_number() + 1);

    // Without a brother before the active part, or without step a, nothing moves.
    s.select({before});
    EXPECT_THROW(s.edit_step_a(1), host_usage_error);
    s.select({vask_part});
    EXPECT_THROW(s.edit_step_b(1), host_usage_error);
    EXPECT_EQ(deformer->parent_node(), vask_part);
}

// The [TARGET] road: the sister made active, a target part made next to it,
// the sister moved in, a copy of it made as the second son.
TEST(HostPlacement, TargetPartReceivesItsSisterAndACopyOfIt) {
    scene s;
    node* sister = s.add_grid("mesh", 1, 1, 1.0f);
    node* vask_part = s.add_part("[VASK] 3");
    s.select({sister});
    s.begin_creation();
    s.begin_target_part("[TARGET] 3");
    s.target_part_value_1(-1.0f);
    s.target_part_value_2(1.0f);
    s.target_part_value_3(1.0f);
    s.end_target_part();
    s.end_creation();
    auto* target = static_cast<node*>(s.active_shape());
    EXPECT_EQ(target->part_kind_value(), vask::part_custom_joint);
    ASSERT_NE(target->joint_of(), nullptr);
    EXPECT_GE(target->joint_of()->current_value(), 0.0f);  // switched on
    EXPECT_EQ(target->next_brother(), vask_part);
    ASSERT_TRUE(target->has_sister());
    EXPECT_EQ(target->sister(), sister);

    s.edit_step_a(1);
    s.edit_step_b(1);
    s.copy_active_transformed(vask::zero_vector, vask::unit_scale_vector, vask::zero_vector,
                              vask::zero_vector);
    ASSERT_EQ(target->sons().size(), 2u);
    node* copy = target->sons()[1];
    EXPECT_EQ(target->sons()[0], sister);
    EXPECT_EQ(copy->name_utf8(), "mesh");
    EXPECT_NE(copy->handle(), sister->handle());
    EXPECT_EQ(copy->vertices().size(), sister->vertices().size());
    for (size_t i = 0; i < copy->vertices().size(); ++i)
        EXPECT_TRUE(vask::vec3_equal(copy->vertices()[i], sister->vertices()[i]));
    EXPECT_EQ(copy->sequence_number() - sister->sequence_number(), 1);
}

TEST(HostPlacement, CopyActiveTransformedMovesOnlyTheCopy) {
    scene s;
    node* part = s.add_part("p");
    node* inside = s.add_sphere("ball", vask::identity_matrix, part);
    s.select({part});
    s.copy_active_transformed({1, 2, 3}, {2, 2, 2}, vask::zero_vector, vask::zero_vector);
    auto* copy = static_cast<node*>(s.active_shape());
    ASSERT_NE(copy, part);
    EXPECT_EQ(copy->sister(), part);
    EXPECT_EQ(part->transformation_matrix(), vask::identity_matrix);
    const vask::mat4 expected = vask::mat4_mul(vask::mat4_scaling({2, 2, 2}),
                                               vask::mat4_translation({1, 2, 3}));
    EXPECT_EQ(copy->transformation_matrix(), expected);
    ASSERT_EQ(copy->sons().size(), 1u);
    EXPECT_EQ(copy->sons()[0]->data().matrix, inside->data().matrix);  // rides on the part
}

// A [TARGET] made inside an empty sister part has no sister; the arrange steps
// give it one, and they stop instead of going round for ever.
TEST(HostPlacement, ArrangeStepsGiveASisterAndCannotLoopForEver) {
    scene s;
    node* empty_sister = s.add_part("empty");
    node* vask_part = s.add_part("[VASK] 2");
    s.select({empty_sister});
    s.begin_creation();
    s.begin_target_part("[TARGET] 2");
    s.end_target_part();
    s.end_creation();
    auto* target = static_cast<node*>(s.active_shape());
    ASSERT_EQ(target->parent_node(), empty_sister);
    ASSERT_FALSE(target->has_sister());

    s.arrange_step_first(1);
    EXPECT_EQ(target->sister(), empty_sister);
    EXPECT_EQ(target->parent_node(), s.top());

    // Each further step moves it later; the last place of the scene is the end.
    s.arrange_step_next(1);
    EXPECT_EQ(target->sister(), vask_part);
    EXPECT_THROW(s.arrange_step_next(1), host_usage_error);

    // The plug-in's loop, looking for a sister that is not there, ends.
    scene t;
    node* a = t.add_part("a");
    node* b = t.add_part("b", a);
    t.add_part("c", a);
    t.add_part("d");
    t.select({b});
    int steps = 0;
    try {
        for (;; ++steps) t.arrange_step_next(1);
    } catch (const host_usage_error&) {
    }
    EXPECT_EQ(steps, 3);  // past c, out of a, past d
}

// One depth limit wherever a shape gets a parent: builders, creation into an
// empty active part, edit steps and moves. A refused step changes nothing.
TEST(HostPlacement, NoShapeGoesDeeperThanTheLimit) {
    scene s;
    node* p = s.top();
    for (int level = 1; level <= max_depth; ++level) p = s.add_part("p", p);
    node* deepest = p;  // at the limit, empty
    EXPECT_THROW(s.add_part("below", deepest), host_usage_error);

    // Creation into the empty active part at the limit.
    s.select({deepest});
    s.begin_creation();
    s.begin_part("new");
    EXPECT_THROW(s.end_part(), host_usage_error);
    s.end_creation();

    // A brother moving into a part one level down, and a move into it.
    node* brother = s.add_grid("brother", 1, 1, 1.0f, deepest->parent_node());
    node* part = s.add_part("part", deepest->parent_node());
    const size_t before = s.all_nodes().size();
    s.select({part});
    s.edit_step_a(1);
    EXPECT_THROW(s.edit_step_b(1), host_usage_error);
    EXPECT_THROW(s.move(brother, deepest, 0), host_usage_error);
    EXPECT_EQ(brother->parent_node(), deepest->parent_node());
    EXPECT_EQ(s.all_nodes().size(), before);

    // A whole chain moved under the top keeps fitting; a copy of it, as deep
    // as the limit, is made without recursion, its handles in scene order.
    node* chain = s.top()->sons().front();
    node* copy = s.copy_subtree(chain);
    const auto& order = s.all_nodes();
    const auto first = std::find(order.begin(), order.end(), copy);
    for (auto it = first; it + 1 != order.end(); ++it)
        EXPECT_EQ((*(it + 1))->handle(), (*it)->handle() + 1);
    EXPECT_EQ(static_cast<size_t>(order.end() - first), before - 1);
}
