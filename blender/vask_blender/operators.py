"""The add-on's properties, preferences, operators and panel."""

import os
import struct
import tempfile

import bpy
from bpy.props import (BoolProperty, EnumProperty, FloatVectorProperty, IntProperty,
                       PointerProperty, StringProperty)
from bpy_extras.io_utils import ExportHelper, ImportHelper, axis_conversion

from . import live, scene_file

BUILDS = [("r4", "R4", "the plug-in built for host release R4"),
          ("r5", "R5", "the plug-in built for host release R5")]
AXES = [(a, a, "") for a in ("X", "Y", "Z", "-X", "-Y", "-Z")]
CACHE_MODIFIER = "V.A.S.K. cache"


class VaskObjectSettings(bpy.types.PropertyGroup):
    is_rig: BoolProperty(name="V.A.S.K. rig", default=False)
    scene_path: StringProperty(name="Scene file", subtype="FILE_PATH",
                               description="the V.A.S.K. scene file this rig drives")
    build: EnumProperty(name="Build", items=BUILDS, default="r4")
    status: StringProperty(name="Status")
    rig: PointerProperty(name="Rig", type=bpy.types.Object,
                         description="the V.A.S.K. rig whose joints move this object")
    shape: StringProperty(name="Shape", description="the scene's polygon mesh this object follows (@handle)")
    shape_path: StringProperty(name="Shape path")
    live: BoolProperty(name="Live", default=True,
                       description="follow the rig's joints on every frame and change")
    linked: BoolProperty(default=False)
    link_matrix: FloatVectorProperty(size=16)
    transformation: FloatVectorProperty(size=16)
    joint_kind: IntProperty(default=0)
    joint: StringProperty()


class VaskPreferences(bpy.types.AddonPreferences):
    bl_idname = live.ADDON
    module_folder: StringProperty(
        name="Folder of the vask module", subtype="DIR_PATH",
        description="the folder that holds the Python module vask (out/python of a build)")

    def draw(self, _context):
        self.layout.prop(self, "module_folder")


class VASK_OT_report(bpy.types.Operator):
    """Shows a V.A.S.K. message in Blender's report area"""
    bl_idname = "vask.report"
    bl_label = "V.A.S.K. message"
    bl_options = {"INTERNAL"}
    message: StringProperty()
    level: StringProperty(default="ERROR")

    def execute(self, _context):
        self.report({self.level}, self.message)
        return {"FINISHED"}


class VASK_OT_import(bpy.types.Operator, ImportHelper):
    """Imports a V.A.S.K. scene: its deformed meshes, a rig with its joints"""
    bl_idname = "import_scene.vask"
    bl_label = "Import V.A.S.K. scene"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".json"
    filter_glob: StringProperty(default="*.json", options={"HIDDEN"})
    build: EnumProperty(name="Plug-in build", items=BUILDS, default="r4")

    def execute(self, context):
        path = os.path.abspath(bpy.path.abspath(self.filepath))
        try:
            vask = live.vask_module()
            vask_scene = vask.Scene.load(path, build=self.build)
            document = scene_file.read_scene_file(path)
        except Exception as error:  # the module names the file and the place
            self.report({"ERROR"}, f"V.A.S.K. scene not imported: {error}")
            return {"CANCELLED"}
        rig, meshes, warnings = scene_file.import_scene(context, path, self.build, vask_scene, document)
        live.adopt(rig, vask_scene, path)
        for warning in warnings:
            self.report({"WARNING"}, warning)
        self.report({"INFO"}, f"V.A.S.K.: {len(meshes)} meshes and {len(vask_scene.joints)} joints imported")
        return {"FINISHED"}


def only_rig(context, name):
    rigs = [obj for obj in context.scene.objects if obj.vask.is_rig]
    if name:
        rigs = [obj for obj in rigs if obj.name == name]
    return rigs[0] if len(rigs) == 1 else None, rigs


class VASK_OT_link_mesh(bpy.types.Operator):
    """Makes the active mesh follow a deformed copy of the rig's scene (the
    mesh exported as OBJ, added to the scene and rigged there)"""
    bl_idname = "vask.link_mesh"
    bl_label = "Link to V.A.S.K. shape"
    bl_options = {"REGISTER", "UNDO"}
    shape: StringProperty(name="Shape", description="the copy to follow: a path, a name or @handle")
    rig: StringProperty(name="Rig", description="the rig object (may be left empty when there is one)")
    axis_forward: EnumProperty(name="Forward", items=AXES, default="-Z",
                               description="the forward axis the mesh was exported to OBJ with")
    axis_up: EnumProperty(name="Up", items=AXES, default="Y",
                          description="the up axis the mesh was exported to OBJ with")

    def execute(self, context):
        obj = context.active_object
        if obj is None or obj.type != "MESH":
            self.report({"ERROR"}, "link: the active object is not a mesh")
            return {"CANCELLED"}
        rig, rigs = only_rig(context, self.rig)
        if rig is None:
            self.report({"ERROR"}, f"link: no rig {self.rig!r} in the scene" if self.rig or not rigs
                        else "link: several rigs in the scene: name one")
            return {"CANCELLED"}
        state = live.live_rig(rig)
        if state is None:
            self.report({"ERROR"}, f"link: {rig.vask.status}")
            return {"CANCELLED"}
        try:
            mesh = state.scene.mesh(self.shape)
        except KeyError as error:
            self.report({"ERROR"}, f"link: {error.args[0] if error.args else error}")
            return {"CANCELLED"}
        V = mesh.vertices
        if len(V) != len(obj.data.vertices):
            self.report({"ERROR"}, f"link: {obj.name} has {len(obj.data.vertices)} vertices, "
                                   f"{mesh.path} has {len(V)}: not linked")
            return {"CANCELLED"}
        try:
            conversion = axis_conversion(to_forward=self.axis_forward, to_up=self.axis_up).to_4x4()
        except Exception:
            self.report({"ERROR"}, "link: the forward and up axes must differ")
            return {"CANCELLED"}
        to_local = (conversion @ obj.matrix_world).inverted_safe()
        obj.vask.rig = rig
        obj.vask.shape = f"@{mesh.handle}"
        obj.vask.shape_path = mesh.path
        obj.vask.linked = True
        obj.vask.live = True
        obj.vask.link_matrix = [x for row in to_local for x in row]
        live.write_vertices(obj, V)
        self.report({"INFO"}, f"V.A.S.K.: {obj.name} follows {mesh.path}")
        return {"FINISHED"}


def cache_files(path, objects):
    """One point cache for one object; one a object, named after it, for several."""
    if len(objects) == 1:
        return [path]
    stem, ext = os.path.splitext(path)
    return [f"{stem}-{bpy.path.clean_name(obj.name)}{ext or '.pc2'}" for obj in objects]


class VASK_OT_bake_cache(bpy.types.Operator, ExportHelper):
    """Bakes the scene's frame range to point caches (.pc2) read by Mesh Cache
    modifiers, so the .blend plays and renders without the add-on"""
    bl_idname = "vask.bake_cache"
    bl_label = "Bake V.A.S.K. point cache"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".pc2"
    filter_glob: StringProperty(default="*.pc2", options={"HIDDEN"})

    def execute(self, context):
        scene = context.scene
        path = os.path.abspath(bpy.path.abspath(self.filepath))
        objects = [obj for obj in scene.objects
                   if obj.type == "MESH" and obj.vask.rig is not None and obj.vask.shape
                   and obj.vask.rig.name in scene.objects]
        if not objects:
            self.report({"ERROR"}, "bake: no mesh in the scene follows a V.A.S.K. rig")
            return {"CANCELLED"}
        states = {}
        for obj in objects:
            state = live.live_rig(obj.vask.rig)
            if state is None:
                self.report({"ERROR"}, f"bake: {obj.vask.rig.vask.status}")
                return {"CANCELLED"}
            states[obj.name] = state
            if len(obj.data.vertices) != len(state.scene.mesh(obj.vask.shape).vertices):
                self.report({"ERROR"}, f"bake: {obj.name} no longer has the vertex count of {obj.vask.shape_path}")
                return {"CANCELLED"}
        first, last = scene.frame_start, scene.frame_end
        files = cache_files(path, objects)
        frame, subframe = scene.frame_current, scene.frame_subframe
        temps = []
        live_was = live.pause(True)
        try:
            for name in files:
                folder = os.path.dirname(name) or "."
                handle, temp = tempfile.mkstemp(prefix=".vask-", suffix=".pc2", dir=folder)
                temps.append((os.fdopen(handle, "wb"), temp))
            for obj, (out, _) in zip(objects, temps):
                out.write(struct.pack("<12siiffi", b"POINTCACHE2\0", 1, len(obj.data.vertices),
                                      float(first), 1.0, last - first + 1))
            for f in range(first, last + 1):
                scene.frame_set(f)
                depsgraph = context.evaluated_depsgraph_get()
                for obj, (out, _) in zip(objects, temps):
                    state = states[obj.name]
                    live.apply_joints(obj.vask.rig, state, obj.vask.rig.evaluated_get(depsgraph))
                    V = live.converted(obj, state.scene.mesh(obj.vask.shape).vertices)
                    out.write(V.astype("<f4").tobytes())
            for (out, temp), name in zip(temps, files):
                out.close()
                os.replace(temp, name)
            temps = []
        except Exception as error:
            self.report({"ERROR"}, f"bake: {error}: nothing written")
            return {"CANCELLED"}
        finally:
            for out, temp in temps:
                out.close()
                os.unlink(temp)
            live.pause(live_was)
            scene.frame_set(frame, subframe=subframe)
        for obj, name in zip(objects, files):
            add_cache_modifier(context, obj, name, first)
            obj.vask.live = False
        self.report({"INFO"}, f"V.A.S.K.: frames {first} to {last} baked to {', '.join(files)}")
        return {"FINISHED"}


def add_cache_modifier(context, obj, path, first_frame):
    old = obj.modifiers.get(CACHE_MODIFIER)
    if old is not None:
        obj.modifiers.remove(old)
    modifier = obj.modifiers.new(CACHE_MODIFIER, "MESH_CACHE")
    modifier.cache_format = "PC2"
    modifier.filepath = bpy.path.relpath(path) if bpy.data.filepath else path
    modifier.frame_start = first_frame
    if len(obj.modifiers) > 1:
        with context.temp_override(object=obj, active_object=obj):
            bpy.ops.object.modifier_move_to_index(modifier=modifier.name, index=0)


class VASK_OT_reload(bpy.types.Operator):
    """Loads the rig's scene file again and updates its meshes"""
    bl_idname = "vask.reload"
    bl_label = "Reload V.A.S.K. scene"

    def execute(self, context):
        rig = context.active_object
        if rig is None or not rig.vask.is_rig:
            self.report({"ERROR"}, "reload: the active object is not a V.A.S.K. rig")
            return {"CANCELLED"}
        live.forget(rig.name)
        state = live.live_rig(rig)
        if state is None:
            self.report({"ERROR"}, rig.vask.status)
            return {"CANCELLED"}
        live.update_rig(rig, context.scene, context.evaluated_depsgraph_get(), force=True)
        return {"FINISHED"}


class VASK_PT_object(bpy.types.Panel):
    bl_label = "V.A.S.K."
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"

    @classmethod
    def poll(cls, context):
        obj = context.active_object
        return obj is not None and (obj.vask.is_rig or obj.vask.shape or obj.type == "MESH")

    def draw(self, context):
        obj = context.active_object
        layout = self.layout
        if obj.vask.is_rig:
            layout.prop(obj.vask, "scene_path")
            layout.prop(obj.vask, "build")
            if obj.vask.status:
                layout.label(text=obj.vask.status, icon="ERROR")
            layout.operator("vask.reload")
            layout.operator("vask.bake_cache")
        elif obj.vask.shape:
            layout.prop(obj.vask, "rig")
            layout.label(text=f"Follows {obj.vask.shape_path}")
            layout.prop(obj.vask, "live")
        else:
            layout.operator("vask.link_mesh")


def menu_import(self, _context):
    self.layout.operator(VASK_OT_import.bl_idname, text="V.A.S.K. scene (.json)")


CLASSES = (VaskObjectSettings, VaskPreferences, VASK_OT_report, VASK_OT_import,
           VASK_OT_link_mesh, VASK_OT_bake_cache, VASK_OT_reload, VASK_PT_object)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.Object.vask = PointerProperty(type=VaskObjectSettings)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    del bpy.types.Object.vask
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
