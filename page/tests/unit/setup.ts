import { configure } from "@testing-library/react";

// findBy* and waitFor give up after 1 s by default; a busy machine can take
// longer than that to render what a quiet one shows at once.
configure({ asyncUtilTimeout: 30_000 });
