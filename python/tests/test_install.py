"""cmake --install with a prefix puts the package below that prefix, in the site-packages
directory a venv there reads, and the package imports from there."""

import os
import subprocess
import sys
from pathlib import Path


def test_the_package_installs_below_the_prefix(tmp_path):
    build = os.environ["OMBREL_BUILD_DIR"]
    site = Path(os.environ["OMBREL_PYTHON_INSTALL_DIR"])
    assert not site.is_absolute(), site
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=120)
    package = prefix / site / "ombrel"
    names = sorted(p.name for p in package.iterdir() if p.name != "__pycache__")
    assert {"__init__.py", "_ombrel.pyi", "dask.py", "py.typed"} <= set(names), names
    assert any(n.startswith("_ombrel.") and n.endswith(".so") for n in names), names
    environment = dict(os.environ, PYTHONPATH=str(prefix / site))
    run = subprocess.run([sys.executable, "-c", "import ombrel; print(ombrel.__file__)"],
                         env=environment, capture_output=True, timeout=60, check=True)
    assert run.stdout.decode().strip() == str(package / "__init__.py")
