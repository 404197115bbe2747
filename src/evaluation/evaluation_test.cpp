// evaluation/evaluation_test.cpp - placeholder until the test is built: waits
// for one key and returns.
#include "evaluation/evaluation_test.hpp"

namespace karvold::evaluation {

void evaluation_test(settings::Station& st, Evaluation& ev) {
  (void)ev;
  st.con.read_key();
}

}  // namespace karvold::evaluation
