"""Sphinx settings of the guide and the API reference. The reference imports the package and
the module, so the build's lib directory must be on PYTHONPATH (the ctest entry docs sets it)."""
import os
import tomllib

with open(os.path.join(os.path.dirname(__file__), "..", "pyproject.toml"), "rb") as project:
    release = tomllib.load(project)["project"]["version"]

project = "Quorvex ToF depth camera SDK"
version = release
extensions = ["myst_parser", "sphinx.ext.autodoc"]
myst_enable_extensions = ["deflist"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
exclude_patterns = ["_build"]
html_theme = "alabaster"
html_title = f"Quorvex SDK {release}"
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
