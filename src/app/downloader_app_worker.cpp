// The download job's worker side: command line, engine runs and the result.
#include "downloader_app.h"
