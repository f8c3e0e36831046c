// The progress bar's line, made to fit the terminal: what a transfer has
// done so far, its total, its rate and the time left, shortened part by part
// as the width shrinks. A pure function of the figures and the width.
#pragma once

#include <string>

struct SProgressFigures {
    double dDone = 0;         // bytes of the file in place, a resumed transfer's earlier ones included
    double dTotal = 0;        // the file's size; 0 when unknown
    double dPercent = 0;      // the component's percentage (above 100 when the file grew)
    bool bPercent = false;    // whether there is a percentage at all (GetFileSimple has none)
    double dRunBytes = 0;     // bytes this run moved: the rate's and the time left's figure
    double dRunSeconds = 0;   // the time this run took to move them
};

// At most nColumns - 1 characters: a character in the last column makes
// some terminals (the Windows console among them) move to the next line.
// The parts go in this order as the width shrinks: the bar, the rate, the
// time left, the total, the percentage; what is left is cut.
std::string ProgressLine(const SProgressFigures& figures, int nColumns);

// A time as the bar shows it: "0:09", "12:34", "1:02:03"; "" past 99 hours.
std::string DurationText(double dSeconds);
