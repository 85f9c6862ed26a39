"""python3 -m quorvex: the quorvex command."""
import sys

from .cli import main

sys.exit(main())
