// The attention rule: a session's turn state, checked against the live process for a
// pending call, since a call waiting on a permission prompt and one running look alike in
// the transcript.
#include "collect/attention.hpp"

#include "util/saturating.hpp"

namespace korvo {

AttentionDecision decide_attention(const SessionSummary* session, const AgentRecord& agent,
                                   uint64_t now_ms) {
  AttentionDecision d;
  if (!session) return d;
  const SessionTurn& t = session->turn;
  const uint64_t since = t.at_ms != 0 ? t.at_ms : t.files_mtime_ms;
  switch (t.state) {
    case TurnState::working: return d;
    case TurnState::limit:
      d.attention = Attention::limit;
      d.limit_resets_at = t.resets_at_ms;
      break;
    case TurnState::login: d.attention = Attention::login; break;
    case TurnState::ended: d.attention = Attention::your_turn; break;
    case TurnState::pending_call: {
      // The files still move: the tool (or a sub-agent) is at work.
      if (sat_sub(now_ms, t.files_mtime_ms) < kApprovalQuietMs) return d;
      double cpu = agent.cpu;
      for (const ChildProcess& c : agent.children) {
        cpu += c.cpu;
        // A child the call started means the call runs; servers started before it do not
        // count. A child of unknown start is taken as the call's.
        if (c.start_ms == 0 || sat_add(c.start_ms, kChildStartSlackMs) >= since) return d;
      }
      if (cpu >= kApprovalCpu) return d;
      // A fetch or search runs inside the agent, on its connections.
      if (t.call_uses_network && agent.net_established > 0) return d;
      d.attention = Attention::approval;
      d.detail = t.call;
      break;
    }
  }
  d.since_ms = since;
  return d;
}

}  // namespace korvo
