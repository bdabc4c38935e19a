// The test build of the program (answered/hadrel-seekwell): the program's own entry point with one
// difference, every message box, once shown, is written to standard error as one line
//   seekwell-message-box {"title":...,"text":...,"icon":"error"}
// (JSON, so carriage returns and line feeds of the text survive) and answered with OK. So a test
// can run the program's whole start-up and read its failure without anyone at a screen. The
// program users run has no such answering: its boxes wait for the user.
#pragma once

inline constexpr char AnsweredBoxPrefix[] = "seekwell-message-box ";
