"""Finding the Python module `vask`: Blender ignores PYTHONPATH, so the
add-on looks in its preferences' folder, then VASK_PYTHON_PATH, then its own
folder, then the system's site packages."""

import importlib
import os
import sys


def candidate_folders(preference_folder):
    folders = []
    if preference_folder:
        folders.append(os.path.abspath(os.path.expanduser(preference_folder)))
    for entry in os.environ.get("VASK_PYTHON_PATH", "").split(os.pathsep):
        if entry:
            folders.append(os.path.abspath(entry))
    folders.append(os.path.dirname(os.path.abspath(__file__)))
    return folders


def import_vask(preference_folder=""):
    """The module `vask`, or ImportError saying where it was looked for."""
    if "vask" in sys.modules:
        return sys.modules["vask"]
    searched = []
    for folder in candidate_folders(preference_folder):
        if os.path.isfile(os.path.join(folder, "vask", "__init__.py")):
            sys.path.insert(0, folder)
            try:
                return importlib.import_module("vask")
            except ImportError:
                sys.path.remove(folder)
                raise
        searched.append(folder)
    try:
        return importlib.import_module("vask")
    except ImportError as error:
        raise ImportError(
            "the Python module vask was not found (looked in: " + ", ".join(searched) +
            ", and the system's site packages); set its folder in the add-on's preferences"
        ) from error
