// unixODBC's headers bring their own types: nothing comes first.
#pragma once
