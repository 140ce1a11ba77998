#pragma once

#include <list>
#include <string>

#include "records.h"

// The data of the load-profile graph: JavaScript array elements
// [milliseconds, value] of a list of profile rows the caller keeps.
class Graph {
public:
    explicit Graph(const std::list<DGR>* rows) : rows_(rows) {}

    // The empty text for no rows.
    std::string getGraphArrayForZoom() const;
    std::string makeDataArrayForZoom() const;

private:
    const std::list<DGR>* rows_;
};

class Replacement;
// show_dataFromSchet with show=graph: one meter's profile of one direction.
void show_graphFromSchet(Replacement& page);
