"""The virtual-camera launcher as a script beside the package, for the build tree:

    python3 build/lib/quorvex_virtual.py [launcher options] program.py [args...]

is quorvex virtual (quorvex.virtual) without installing anything."""
from quorvex.virtual import main

if __name__ == "__main__":
    main()
