#pragma once

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the main thread.
