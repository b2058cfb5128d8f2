<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>DownloadController</name>
    <message>
        <source>Paste at least one video link first.</source>
        <translation>请先粘贴至少一个视频链接。</translation>
    </message>
    <message>
        <source>Could not create the download folder:
%1</source>
        <translation>无法创建保存文件夹：
%1</translation>
    </message>
    <message>
        <source>Added %1 link(s) to the list.</source>
        <translation>已添加 %1 个链接到下载列表。</translation>
    </message>
    <message>
        <source>All downloads cancelled.</source>
        <translation>用户取消了全部下载。</translation>
    </message>
    <message>
        <source>Downloading %1 · %2 waiting</source>
        <translation>正在下载 %1 个 · 等待 %2 个</translation>
    </message>
    <message>
        <source>Browser login unavailable; downloading anonymously instead</source>
        <translation>浏览器登录信息不可用，已改为匿名下载</translation>
    </message>
    <message>
        <source>Instagram returned an unexpected response. Checking compatibility updates…</source>
        <translation>Instagram响应异常，正在获取兼容更新…</translation>
    </message>
    <message>
        <source>Compatibility update complete. Retrying the Instagram link…</source>
        <translation>兼容更新完成，正在自动重试Instagram链接…</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>A row&apos;s name, then what happened to it.</extracomment>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>iPhone conversion failed: %1 (%2)</source>
        <translation>iPhone 兼容转换失败：%1（%2）</translation>
    </message>
    <message>
        <source>Waiting for links</source>
        <translation>等待添加链接</translation>
    </message>
</context>
<context>
    <name>DownloadItemDelegate</name>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>在文件夹中显示</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Download again</source>
        <translation>重新下载</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>Converting for iPhone…</source>
        <translation>正在转换为 iPhone 兼容格式…</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>剩余 %1</translation>
    </message>
    <message>
        <source> and {others} more</source>
        <comment>{others}: files besides the first; {all}: all files</comment>
        <translation> 等 {all} 个文件</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Paused at %1% · the part downloaded is kept</source>
        <translation>已暂停于 %1% · 已下载的部分会保留</translation>
    </message>
    <message>
        <source>Paused before it started</source>
        <translation>开始前已暂停</translation>
    </message>
    <message>
        <source>The part downloaded is kept (%1); Retry continues it</source>
        <translation>已下载的部分已保留（%1），重试会接着下载</translation>
    </message>
</context>
<context>
    <name>DownloadListPanel</name>
    <message>
        <source>Clear finished</source>
        <translation>清除已完成</translation>
    </message>
    <message>
        <source>Paste links and press Download: each link gets its own row here.</source>
        <translation>粘贴链接并点击“开始下载”，每个链接会在这里显示为一行。</translation>
    </message>
    <message>
        <source>Download list</source>
        <translation>下载列表</translation>
    </message>
    <message>
        <source>The file is no longer there: %1</source>
        <translation>文件已不在原位置：%1</translation>
    </message>
    <message>
        <source>Link copied.</source>
        <translation>链接已复制。</translation>
    </message>
    <message numerus="yes">
        <source>%n from earlier sessions</source>
        <translation>
            <numerusform>以前的 %n 条记录</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Drop to add %n link(s) to the list</source>
        <translation>
            <numerusform>松开鼠标，把 %n 个链接加入列表</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DownloadedFiles</name>
    <message>
        <source>Ignored a file outside the download folder: %1</source>
        <translation>已忽略下载文件夹以外的文件：%1</translation>
    </message>
</context>
<context>
    <name>EngineLine</name>
    <message>
        <source>Instagram returned no video data. Tovalo will check for a compatibility update and retry anonymously. If it still fails, confirm the post opens in a logged-out browser.</source>
        <translation>Instagram暂未返回视频信息。软件会自动检查兼容更新并匿名重试；若仍失败，请确认该帖子可在未登录浏览器中正常打开。</translation>
    </message>
    <message>
        <source>Saving:</source>
        <translation>保存文件：</translation>
    </message>
    <message>
        <source>Merging audio and video:</source>
        <translation>正在合并音视频：</translation>
    </message>
    <message>
        <source>Audio file:</source>
        <translation>音频文件：</translation>
    </message>
    <message>
        <source>Subtitle file:</source>
        <translation>字幕文件：</translation>
    </message>
    <message>
        <source>ERROR:</source>
        <translation>错误：</translation>
    </message>
    <message>
        <source>WARNING:</source>
        <translation>提示：</translation>
    </message>
</context>
<context>
    <name>EngineMaintenance</name>
    <message>
        <source>Compatibility update will retry later: </source>
        <translation>自动兼容更新稍后重试：</translation>
    </message>
</context>
<context>
    <name>EngineNotice</name>
    <message>
        <source>Installing the latest compatibility update…</source>
        <translation>正在安装最新的视频下载兼容更新…</translation>
    </message>
    <message>
        <source>Compatibility update installed.</source>
        <translation>视频下载兼容更新安装完成</translation>
    </message>
    <message>
        <source>Local compatibility update was not installed: %1</source>
        <translation>本地兼容更新暂未安装：%1</translation>
    </message>
    <message>
        <source>First use: installing the download engine…</source>
        <translation>首次使用：正在安装视频下载运行组件，请稍候…</translation>
    </message>
    <message>
        <source>Download engine installed.</source>
        <translation>视频下载运行组件安装完成</translation>
    </message>
    <message>
        <source>Online update unavailable. Using the installed version.</source>
        <translation>在线兼容更新暂时不可用，继续使用本地版本</translation>
    </message>
    <message>
        <source>Compatibility update complete.</source>
        <translation>视频下载兼容更新已完成</translation>
    </message>
</context>
<context>
    <name>ErrorCause</name>
    <message>
        <source>This video is not offered in the chosen quality or format.</source>
        <translation>所选清晰度或格式这个视频没有提供。</translation>
    </message>
    <message>
        <source>Choose &quot;Best quality&quot; and try again.</source>
        <translation>请把“视频清晰度”改为“最佳画质”后重试。</translation>
    </message>
    <message>
        <source>The chosen browser&apos;s login data was not found (the browser may not be installed or never signed in).</source>
        <translation>找不到所选浏览器的登录信息（该浏览器可能没有安装或从未登录）。</translation>
    </message>
    <message>
        <source>Under &quot;Browser login&quot;, choose the browser you use and are signed in to, or choose &quot;None&quot;.</source>
        <translation>请在“登录信息”中选择你实际使用并已登录的浏览器，或选择“不使用”。</translation>
    </message>
    <message>
        <source>The browser is running and keeps its login data locked.</source>
        <translation>浏览器正在运行，登录信息被锁定，无法读取。</translation>
    </message>
    <message>
        <source>Close the browser completely and try again.</source>
        <translation>请完全关闭该浏览器后重试。</translation>
    </message>
    <message>
        <source>The browser&apos;s login data could not be decrypted.</source>
        <translation>浏览器的登录信息无法解密。</translation>
    </message>
    <message>
        <source>Choose another browser&apos;s login, or choose &quot;None&quot;, and try again.</source>
        <translation>请改用另一个浏览器的登录信息，或选择“不使用”后重试。</translation>
    </message>
    <message>
        <source>This content needs a signed-in account or an age confirmation.</source>
        <translation>该内容需要登录或确认年龄后才能观看。</translation>
    </message>
    <message>
        <source>Sign in to the site in your browser, choose that browser under &quot;Browser login&quot;, and try again.</source>
        <translation>请在浏览器中登录该网站，然后在“登录信息”中选择这个浏览器后重试。</translation>
    </message>
    <message>
        <source>The site refused access (HTTP 403).</source>
        <translation>网站拒绝了访问（HTTP 403）。</translation>
    </message>
    <message>
        <source>Check that the link opens in your browser; for content that needs a login, choose your signed-in browser under &quot;Browser login&quot;.</source>
        <translation>请确认链接可在浏览器中打开；需要登录的内容请在“登录信息”中选择已登录的浏览器。</translation>
    </message>
    <message>
        <source>The video was not found on the site (HTTP 404); the link may be wrong or removed.</source>
        <translation>网站上找不到这个视频（HTTP 404），链接可能有误或已被删除。</translation>
    </message>
    <message>
        <source>Check that the link is complete and still opens in your browser.</source>
        <translation>请检查链接是否完整，并在浏览器中确认它还能打开。</translation>
    </message>
    <message>
        <source>Too many requests: the site is limiting access for now (HTTP 429).</source>
        <translation>请求过于频繁，网站暂时限制了访问（HTTP 429）。</translation>
    </message>
    <message>
        <source>Wait a few minutes and try again, or choose your signed-in browser under &quot;Browser login&quot;.</source>
        <translation>请等待几分钟后重试，或在“登录信息”中选择已登录的浏览器。</translation>
    </message>
    <message>
        <source>This link is not a supported video page.</source>
        <translation>这个链接不是受支持的视频页面。</translation>
    </message>
    <message>
        <source>Copy the link of the video&apos;s own page (not a home or search page) and try again.</source>
        <translation>请复制视频本身的页面链接（而不是首页或搜索页）后重试。</translation>
    </message>
    <message>
        <source>The disk of the download folder is full.</source>
        <translation>保存位置所在的磁盘空间已满。</translation>
    </message>
    <message>
        <source>Free some disk space or choose another folder, and try again.</source>
        <translation>请清理磁盘空间或换一个保存位置后重试。</translation>
    </message>
    <message>
        <source>There is no permission to write to the download folder.</source>
        <translation>没有权限写入保存位置。</translation>
    </message>
    <message>
        <source>Choose a folder you can write to (for example Downloads) and try again.</source>
        <translation>请选择一个你有写入权限的文件夹（例如“下载”）后重试。</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) are missing, so files cannot be merged, converted or compressed.</source>
        <translation>缺少视频处理组件（ffmpeg），无法合并、转换或压缩文件。</translation>
    </message>
    <message>
        <source>Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo Pro.</source>
        <translation>请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。</translation>
    </message>
    <message>
        <source>The file is saved, but it could not be converted for iPhone Photos.</source>
        <translation>文件已保存，但没能转换为 iPhone 相册兼容格式。</translation>
    </message>
    <message>
        <source>The original file can be used as it is; to play it in iPhone Photos, choose &quot;Download again&quot;, or turn off &quot;iPhone Photos compatible&quot;.</source>
        <translation>原文件可以直接使用；如需在 iPhone 相册中播放，请点“重新下载”再试，或关闭“iPhone 相册兼容”选项。</translation>
    </message>
    <message>
        <source>The download engine is missing or failed verification.</source>
        <translation>下载引擎不可用或未通过校验。</translation>
    </message>
    <message>
        <source>Check your connection and try again; Tovalo downloads and verifies the engine again.</source>
        <translation>请检查网络连接后重试；软件会重新下载并校验引擎。</translation>
    </message>
    <message>
        <source>The download engine&apos;s release server could not be reached: the network is down or access to it is blocked.</source>
        <translation>无法连接到下载引擎的发布服务器，网络不通或访问受限。</translation>
    </message>
    <message>
        <source>Check your network connection or set a proxy in your system settings, then try again; a mirror can also be set as engine_api_base in settings.json.</source>
        <translation>请检查网络连接，或在系统中设置代理后重试；也可以在 settings.json 中用 engine_api_base 指定镜像地址。</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <extracomment>The cause, then what to do; Chinese runs the two sentences together.</extracomment>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>  ↳ Cause: %1 What to do: %2</source>
        <translation>  ↳ 原因：%1 解决办法：%2</translation>
    </message>
</context>
<context>
    <name>Fault</name>
    <message>
        <source>The compatibility update failed verification.</source>
        <translation>视频下载兼容更新校验失败</translation>
    </message>
    <message>
        <source>The online update has no file for this system.</source>
        <translation>在线兼容更新中缺少当前系统所需文件</translation>
    </message>
    <message>
        <source>Could not read the online update&apos;s checksum.</source>
        <translation>无法读取在线兼容更新校验信息</translation>
    </message>
    <message>
        <source>The download engine failed verification. Check your connection and try again.</source>
        <translation>视频下载运行组件校验失败，请检查网络后重试</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH.</source>
        <translation>未找到视频处理组件（ffmpeg）。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中。</translation>
    </message>
    <message>
        <source>Could not read the video&apos;s codec information</source>
        <translation>无法读取视频编码信息</translation>
    </message>
    <message>
        <source>Could not read the media&apos;s duration</source>
        <translation>无法读取媒体时长</translation>
    </message>
    <message>
        <source>Conversion failed</source>
        <translation>转换失败</translation>
    </message>
    <message>
        <source>Conversion cancelled</source>
        <translation>转换已取消</translation>
    </message>
    <message>
        <source>The download engine ended without a file.</source>
        <translation>下载引擎结束了，但没有给出文件。</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found, so no MP3 could be made; the audio is saved in its own format.</source>
        <translation>未找到视频处理组件（ffmpeg），无法转换为 MP3，已保存原始格式的音频。</translation>
    </message>
    <message>
        <source>Could not reach the server: %1</source>
        <translation>无法连接到服务器：%1</translation>
    </message>
    <message>
        <source>iPhone compatibility conversion failed: %1</source>
        <translation>iPhone 兼容转换失败：%1</translation>
    </message>
    <message>
        <source>File not found: %1</source>
        <translation>找不到文件：%1</translation>
    </message>
    <message>
        <source>Could not create the folder: %1</source>
        <translation>无法创建文件夹：%1</translation>
    </message>
    <message>
        <source>Still over the %1 MB limit after compression (%2 MB)</source>
        <translation>压缩后仍超过 %1 MB 上限（%2 MB）</translation>
    </message>
</context>
<context>
    <name>FolderSetting</name>
    <message>
        <source>Could not save the download folder:
%1</source>
        <translation>无法保存下载位置：
%1</translation>
    </message>
    <message>
        <source>Choose the download folder</source>
        <translation>选择保存位置</translation>
    </message>
    <message>
        <source>Could not open the download folder:
%1</source>
        <translation>无法打开保存文件夹：
%1</translation>
    </message>
</context>
<context>
    <name>ItemState</name>
    <message>
        <source>Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Converting</source>
        <translation>转换中</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>Saved (not converted)</source>
        <translation>已保存（未转换）</translation>
    </message>
    <message>
        <source>Already downloaded</source>
        <translation>已下载过</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Not a link</source>
        <translation>不是有效链接</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>已暂停</translation>
    </message>
</context>
<context>
    <name>ListItem</name>
    <message>
        <source>calculating…</source>
        <translation>计算中…</translation>
    </message>
    <message>
        <source>This line is not a link. Paste links that begin with http:// or https://.</source>
        <translation>这一行不是视频链接。请粘贴以 http:// 或 https:// 开头的链接。</translation>
    </message>
</context>
<context>
    <name>ListSummary</name>
    <message>
        <source>%1 / %2 done</source>
        <translation>已完成 %1 / %2</translation>
    </message>
    <message>
        <source> · %1 not converted</source>
        <translation> · %1 个未转换</translation>
    </message>
    <message>
        <source> · %1 failed</source>
        <translation> · %1 个失败</translation>
    </message>
    <message>
        <source> · %1 cancelled</source>
        <translation> · %1 个已取消</translation>
    </message>
    <message>
        <source> · %1 paused</source>
        <translation> · %1 个已暂停</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Best quality</source>
        <translation>最佳画质</translation>
    </message>
    <message>
        <source>Up to 1080p</source>
        <translation>最高 1080p</translation>
    </message>
    <message>
        <source>Up to 720p</source>
        <translation>最高 720p</translation>
    </message>
    <message>
        <source>Up to 480p</source>
        <translation>最高 480p</translation>
    </message>
    <message>
        <source>Waiting for links</source>
        <translation>等待添加链接</translation>
    </message>
    <message>
        <source>A download is still running. Are you sure you want to quit?</source>
        <translation>下载仍在进行，确定要退出吗？</translation>
    </message>
    <message>
        <source>Could not save the iPhone Photos option: %1</source>
        <translation>无法保存“iPhone 相册兼容”选项：%1</translation>
    </message>
    <message>
        <source>Download videos from TikTok, Facebook, Instagram, X and more</source>
        <translation>支持 TikTok、Facebook、Instagram、X 等主流视频平台</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Speed and proxy</source>
        <translation>限速与代理</translation>
    </message>
    <message>
        <source>Paste one link per line to download multiple videos at once</source>
        <translation>每行粘贴一个链接，可一次下载多个视频</translation>
    </message>
    <message>
        <source>Video links</source>
        <translation>视频链接</translation>
    </message>
    <message>
        <source>Save to</source>
        <translation>保存位置</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>浏览…</translation>
    </message>
    <message>
        <source>Video quality</source>
        <translation>视频清晰度</translation>
    </message>
    <message>
        <source>Browser login (anonymous retry on failure)</source>
        <translation>登录信息（失败时自动匿名重试）</translation>
    </message>
    <message>
        <source>None</source>
        <translation>不使用</translation>
    </message>
    <message>
        <source>Audio only (MP3)</source>
        <translation>仅下载音频（MP3）</translation>
    </message>
    <message>
        <source>Download subtitles</source>
        <translation>同时下载字幕</translation>
    </message>
    <message>
        <source>iPhone Photos compatible</source>
        <translation>iPhone 相册兼容</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found, so videos cannot be converted for iPhone Photos. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo Pro.</source>
        <translation>未找到视频处理组件（ffmpeg），无法转换为 iPhone 相册兼容格式。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。</translation>
    </message>
    <message>
        <source>The video tools (ffmpeg) were not found: audio is saved in its own format, not as MP3.</source>
        <translation>未找到视频处理组件（ffmpeg）：音频将以原始格式保存，不转换为 MP3。</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开保存位置</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>开始下载</translation>
    </message>
    <message>
        <source>Cancel all</source>
        <translation>全部取消</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>下载列表</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详细记录</translation>
    </message>
    <message>
        <source>Downloads and details</source>
        <translation>下载列表与详细记录</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>[Feishu] </source>
        <translation>[飞书] </translation>
    </message>
    <message>
        <source>Download only content you own or have permission to save  ·  Files go directly to your chosen folder</source>
        <translation>仅下载你拥有或获准保存的内容  ·  文件直接保存到所选目录</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>English</translation>
    </message>
    <message>
        <source>The clipboard holds no link.</source>
        <translation>剪贴板里没有链接。</translation>
    </message>
    <message>
        <source>Link in the clipboard: %1</source>
        <translation>剪贴板中有链接：%1</translation>
    </message>
    <message numerus="yes">
        <source>%n link(s) in the clipboard, the first: %1</source>
        <translation>
            <numerusform>剪贴板中有 %n 个链接，第一个：%1</numerusform>
        </translation>
    </message>
    <message>
        <source>Downloads finished: %1</source>
        <translation>下载已结束：%1</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>粘贴</translation>
    </message>
    <message>
        <source>Add the links in the clipboard to the list</source>
        <translation>把剪贴板中的链接加入下载列表</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
    <message>
        <source>Pause all</source>
        <translation>全部暂停</translation>
    </message>
    <message>
        <source>Resume all</source>
        <translation>全部继续</translation>
    </message>
</context>
<context>
    <name>MediaNotice</name>
    <message>
        <source>Converting for iPhone Photos: %1</source>
        <translation>正在转换为 iPhone 相册兼容格式：%1</translation>
    </message>
    <message>
        <source>iPhone compatibility conversion complete: %1</source>
        <translation>iPhone 兼容转换完成：%1</translation>
    </message>
    <message>
        <source>Compressing the audio to send it: %1 (%2)</source>
        <translation>正在压缩音频以便发送：%1（%2）</translation>
    </message>
    <message>
        <source>Compressing the video to send it: %1 (%2)</source>
        <translation>正在压缩视频以便发送：%1（%2）</translation>
    </message>
    <message>
        <source>Compressed: %1 (%2 MB)</source>
        <translation>压缩完成：%1（%2 MB）</translation>
    </message>
    <message>
        <source>The copy is %1 MB, still over the limit; retrying at a lower bit rate: %2</source>
        <translation>压缩结果 %1 MB 仍超过上限，正在以更低码率重试：%2</translation>
    </message>
    <message>
        <source>The audio is too long (%1): below %2 MB its sound would be too poor to send</source>
        <translation>音频太长（%1），压缩到 %2 MB 以内音质太差，无法发送</translation>
    </message>
    <message>
        <source>The video is too long (%1): below %2 MB its picture would be too poor to send</source>
        <translation>视频太长（%1），压缩到 %2 MB 以内画质太差，无法发送</translation>
    </message>
</context>
<context>
    <name>SupportDialog</name>
    <message>
        <source>Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Contact support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Copy the details below to get help with installation or download problems.</source>
        <translation>安装或下载遇到问题时，复制下方联系方式即可获得帮助。</translation>
    </message>
    <message>
        <source>Support details</source>
        <translation>客服联系方式</translation>
    </message>
    <message>
        <source>Open support</source>
        <translation>打开客服链接</translation>
    </message>
    <message>
        <source>Copy details</source>
        <translation>复制联系方式</translation>
    </message>
    <message>
        <source>Support details copied.</source>
        <translation>客服联系方式已复制。</translation>
    </message>
</context>
<context>
    <name>Tovalo</name>
    <message>
        <source>Tovalo Pro</source>
        <translation>拓瓦洛 Pro</translation>
    </message>
</context>
<context>
    <name>TransferSettingsDialog</name>
    <message>
        <source>Speed limit and proxy</source>
        <translation>限速与代理</translation>
    </message>
    <message>
        <source>Download speed limit</source>
        <translation>下载限速</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>不限速</translation>
    </message>
    <message>
        <source>KB/s</source>
        <translation>KB/s</translation>
    </message>
    <message>
        <source>MB/s</source>
        <translation>MB/s</translation>
    </message>
    <message>
        <source>Empty: as fast as the connection allows.</source>
        <translation>留空：不限制下载速度。</translation>
    </message>
    <message>
        <source>Speed unit</source>
        <translation>速度单位</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>代理</translation>
    </message>
    <message>
        <source>Empty: the system&apos;s proxy settings. Accepted: http://, https:// or socks5:// with a host and a port.</source>
        <translation>留空：使用系统的代理设置。支持 http://、https:// 和 socks5://，须写明主机和端口。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Start the proxy with http://, https:// or socks5://, for example http://127.0.0.1:8080.</source>
        <translation>代理地址须以 http://、https:// 或 socks5:// 开头，例如 http://127.0.0.1:8080。</translation>
    </message>
    <message>
        <source>The proxy needs a host name or an IP address, for example http://127.0.0.1:8080.</source>
        <translation>代理地址缺少主机名或 IP 地址，例如 http://127.0.0.1:8080。</translation>
    </message>
    <message>
        <source>The proxy needs a port after its host, for example http://127.0.0.1:8080.</source>
        <translation>代理地址缺少端口，请在主机后写明端口，例如 http://127.0.0.1:8080。</translation>
    </message>
    <message>
        <source>A proxy with a user name or password is not supported: it would be stored and passed on in plain text. Use a proxy that needs no login.</source>
        <translation>不支持需要用户名或密码的代理：它们会以明文保存和传递。请使用无需登录的代理。</translation>
    </message>
    <message>
        <source>This is not a proxy address. Write it as a scheme, a host and a port, for example socks5://127.0.0.1:1080.</source>
        <translation>这不是有效的代理地址。请按“协议://主机:端口”填写，例如 socks5://127.0.0.1:1080。</translation>
    </message>
    <message>
        <source>Enter a number such as 500 or 1.5 (at least 1 KB/s), or leave the field empty for no limit.</source>
        <translation>请输入数字，例如 500 或 1.5（至少 1 KB/s）；留空表示不限速。</translation>
    </message>
    <message>
        <source>The settings could not be saved: %1</source>
        <translation>无法保存设置：%1</translation>
    </message>
</context>
</TS>
