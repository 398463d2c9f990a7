// ConnectionGroup: the group of connections of one exchanger in one direction. Query results and
// connection points only carry a pointer to it and touch none of its members; the connections
// component defines the class.
#pragma once

class ConnectionGroup;
