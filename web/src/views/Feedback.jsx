// What the app tells the user about requests: one banner per problem, with
// who found it and, by the error's code, what to do; and a short note when
// a request succeeded.
import { adviceFor } from "../names.js";
import { dismissError, useStore } from "../store.js";

function bannerText(e) {
  // A problem the page found itself is not the server's refusal.
  if (e.source === "browser") return e.message;
  return `The server refused ${e.request ? `"${e.request}"` : "a request"}: ${e.message}`;
}

export function Feedback() {
  const { errors, notice } = useStore();
  return (
    <>
      <div role="alert" class="errors">
        {errors.map((e) => (
          <p class="error" key={`${e.source}/${e.request}/${e.message}`} data-code={e.code}>
            <span>
              {bannerText(e)}
              {adviceFor(e.code) ? ` ${adviceFor(e.code)}` : null}
              {e.count > 1 ? <span class="hint"> · {e.count} times</span> : null}
            </span>
            <button type="button" onClick={() => dismissError(e.at)} aria-label="Dismiss message">×</button>
          </p>
        ))}
      </div>
      <p class="notice" role="status" aria-label="Last success">
        {notice ? <span key={notice.at} class="notice-text">{notice.text}</span> : null}
      </p>
    </>
  );
}
