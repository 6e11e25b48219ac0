// A wrong call: the declarations must refuse it (the test expects tsc to fail).
import { printRaw } from "@quorvane/agent-client";

export async function wrong(key: string): Promise<void> {
  await printRaw(key, 42, new Uint8Array([1]), { copies: "two" });
}
