<?xml version="1.0" encoding="UTF-8"?>
<!-- A profile in CSV: one dive whose samples are the lines of the text. The caller names the
     columns; a negative column number means the file has no such column. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="dateField" select="-1"/>
  <xsl:param name="starttimeField" select="-1"/>
  <xsl:param name="numberField" select="-1"/>
  <xsl:param name="timeField" select="-1"/>
  <xsl:param name="depthField" select="-1"/>
  <xsl:param name="tempField" select="-1"/>
  <xsl:param name="po2Field" select="-1"/>
  <xsl:param name="setpointField" select="-1"/>
  <xsl:param name="o2sensor1Field" select="-1"/>
  <xsl:param name="o2sensor2Field" select="-1"/>
  <xsl:param name="o2sensor3Field" select="-1"/>
  <xsl:param name="cnsField" select="-1"/>
  <xsl:param name="otuField" select="-1"/>
  <xsl:param name="ndlField" select="-1"/>
  <xsl:param name="ttsField" select="-1"/>
  <xsl:param name="stopdepthField" select="-1"/>
  <xsl:param name="pressureField" select="-1"/>
  <xsl:param name="ceilingField" select="-1"/>
  <xsl:param name="datefmt" select="''"/>
  <xsl:param name="date" select="''"/>
  <xsl:param name="time" select="''"/>
  <xsl:param name="units" select="0"/>
  <xsl:param name="separatorIndex" select="1"/>
  <xsl:param name="delta" select="0"/>
  <xsl:param name="hw" select="''"/>
  <xsl:param name="diveNro" select="''"/>
  <xsl:param name="diveMode" select="''"/>
  <xsl:param name="Firmware" select="''"/>
  <xsl:param name="Serial" select="''"/>
  <xsl:param name="GF" select="''"/>

  <xsl:variable name="fs">
    <xsl:call-template name="fieldSeparator">
      <xsl:with-param name="index" select="$separatorIndex"/>
      <xsl:with-param name="bar" select="true()"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="imperial" select="string($units) != '0'"/>
  <xsl:variable name="interval">
    <xsl:choose>
      <xsl:when test="number($delta) &gt; 0">
        <xsl:value-of select="number($delta)"/>
      </xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <xsl:variable name="sensors" select="($o2sensor1Field &gt;= 0) + ($o2sensor2Field &gt;= 0) + ($o2sensor3Field &gt;= 0)"/>
  <xsl:variable name="rebreather" select="$sensors &gt; 0 or $po2Field &gt;= 0 or $setpointField &gt;= 0"/>

  <!-- Columns that tell one dive from another: number, date and start time, where given. -->
  <xsl:variable name="identified" select="$numberField &gt;= 0 or $dateField &gt;= 0 or $starttimeField &gt;= 0"/>
  <!-- A longer step between two samples is no dive's: a time that leaps forward further, or
       runs back, starts the next dive. -->
  <xsl:variable name="longestStep" select="3600"/>
  <!-- A dive the file gives no start of begins this long after the one before it ends, unless
       its time leapt: then the leap tells. -->
  <xsl:variable name="pause" select="60"/>

  <xsl:template match="/">
    <xsl:variable name="lines" select="str:tokenize(string(/*), '&#10;')"/>
    <xsl:variable name="samples">
      <xsl:for-each select="$lines">
        <xsl:call-template name="sample">
          <xsl:with-param name="line" select="string(.)"/>
          <xsl:with-param name="next" select="string(following-sibling::*[1])"/>
          <xsl:with-param name="number" select="position()"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:variable>
    <!-- Each sample marked where a dive starts: its number, date or start time differ from the
         sample before it, or its time runs back or leaps. -->
    <xsl:variable name="marked">
      <xsl:for-each select="exsl:node-set($samples)/sample">
        <xsl:variable name="previous" select="preceding-sibling::sample[1]"/>
        <xsl:variable name="leap" select="$previous and @key = $previous/@key and @s - $previous/@s &gt; $longestStep"/>
        <sample pos="{position()}">
          <xsl:copy-of select="@*"/>
          <xsl:if test="not($previous) or @key != $previous/@key or @s &lt; $previous/@s or $leap">
            <xsl:attribute name="start">1</xsl:attribute>
            <!-- After a leap the dive's own time starts at its first sample, and the leap is
                 the pause before it. -->
            <xsl:attribute name="base">
              <xsl:value-of select="@s * number($leap)"/>
            </xsl:attribute>
            <xsl:attribute name="gap">
              <xsl:choose>
                <xsl:when test="$leap">
                  <xsl:value-of select="@s - $previous/@s"/>
                </xsl:when>
                <xsl:when test="$previous">
                  <xsl:value-of select="$pause"/>
                </xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </xsl:if>
          <xsl:copy-of select="node()"/>
        </sample>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="all" select="exsl:node-set($marked)/sample"/>
    <xsl:variable name="runs">
      <xsl:for-each select="$all[@start]">
        <xsl:variable name="next" select="following-sibling::sample[@start][1]/@pos"/>
        <xsl:variable name="members" select=". | following-sibling::sample[not($next) or @pos &lt; $next]"/>
        <run pos="{@pos}" line="{@line}" base="{@base}" gap="{@gap}" end="{$members[last()]/@s - @base}"/>
      </xsl:for-each>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <!-- A text without a single usable line is no dive. -->
        <xsl:for-each select="exsl:node-set($runs)/run">
          <xsl:variable name="next" select="following-sibling::run[1]/@pos"/>
          <xsl:call-template name="dive">
            <xsl:with-param name="line">
              <xsl:choose>
                <xsl:when test="position() = 1">
                  <xsl:value-of select="string($lines[3])"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="string($lines[number(current()/@line)])"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:with-param>
            <xsl:with-param name="offset" select="sum(preceding-sibling::run/@end) + sum(preceding-sibling::run/@gap) + @gap"/>
            <xsl:with-param name="base" select="number(@base)"/>
            <xsl:with-param name="samples" select="$all[@pos &gt;= current()/@pos and (not($next) or @pos &lt; $next)]"/>
          </xsl:call-template>
        </xsl:for-each>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="dive">
    <xsl:param name="line"/>
    <xsl:param name="offset"/>
    <xsl:param name="base"/>
    <xsl:param name="samples"/>
    <dive>
      <xsl:call-template name="header">
        <xsl:with-param name="line" select="$line"/>
        <xsl:with-param name="offset" select="$offset"/>
      </xsl:call-template>
      <xsl:if test="$rebreather">
        <cylinder description="oxygen" o2="100.0%" use="oxygen"/>
        <cylinder description="diluent" o2="21.0%" use="diluent"/>
      </xsl:if>
      <divecomputer deviceid="ffffffff">
        <xsl:attribute name="model">
          <xsl:choose>
            <xsl:when test="$hw != ''">
              <xsl:value-of select="$hw"/>
            </xsl:when>
            <xsl:otherwise>Imported from CSV</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
        <xsl:choose>
          <xsl:when test="$diveMode = 'OC'">
            <xsl:attribute name="dctype">OC</xsl:attribute>
          </xsl:when>
          <xsl:when test="$diveMode = 'APNEA'">
            <xsl:attribute name="dctype">Freedive</xsl:attribute>
          </xsl:when>
          <xsl:when test="$diveMode = 'CCR' or $diveMode = 'CCR SENSORBOARD' or $rebreather">
            <xsl:attribute name="dctype">CCR</xsl:attribute>
          </xsl:when>
        </xsl:choose>
        <xsl:if test="$rebreather">
          <xsl:attribute name="no_o2sensors">
            <xsl:value-of select="$sensors"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$Firmware != ''">
          <extradata key="Firmware version" value="{$Firmware}"/>
        </xsl:if>
        <xsl:if test="$Serial != ''">
          <extradata key="Serial number" value="{$Serial}"/>
        </xsl:if>
        <xsl:if test="$GF != ''">
          <extradata key="Gradient factors" value="{$GF}"/>
        </xsl:if>
        <xsl:for-each select="$samples">
          <sample>
            <xsl:copy-of select="@*[not(name() = 's' or name() = 'key' or name() = 'line' or name() = 'pos'
                                        or name() = 'start' or name() = 'base' or name() = 'gap')]"/>
            <xsl:if test="$base &gt; 0">
              <xsl:attribute name="time">
                <xsl:call-template name="sec2time">
                  <xsl:with-param name="timeSec" select="@s - $base"/>
                </xsl:call-template>
                <xsl:text> min</xsl:text>
              </xsl:attribute>
            </xsl:if>
          </sample>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>

  <!-- Date, time and number of the dive: from the third line's columns, else the parameters. -->
  <xsl:template name="header">
    <xsl:param name="line"/>
    <xsl:param name="offset" select="0"/>
    <xsl:variable name="day">
      <xsl:choose>
        <xsl:when test="$dateField &gt;= 0">
          <xsl:call-template name="csvDate">
            <xsl:with-param name="value">
              <xsl:call-template name="getFieldByIndex">
                <xsl:with-param name="index" select="$dateField"/>
                <xsl:with-param name="line" select="$line"/>
              </xsl:call-template>
            </xsl:with-param>
            <xsl:with-param name="format" select="$datefmt"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="string-length($date) = 8">
          <xsl:value-of select="concat(substring($date, 1, 4), '-', substring($date, 5, 2), '-', substring($date, 7, 2))"/>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="start">
      <xsl:choose>
        <xsl:when test="$starttimeField &gt;= 0">
          <xsl:call-template name="getFieldByIndex">
            <xsl:with-param name="index" select="$starttimeField"/>
            <xsl:with-param name="line" select="$line"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="string-length($time) &gt;= 5 and $offset &gt; 0">
          <!-- The reader adds hours, minutes and seconds as they come, so the hours may go
               past a day. -->
          <xsl:variable name="seconds" select="substring($time, 2, 2) * 3600 + substring($time, 4, 2) * 60 + $offset"/>
          <xsl:value-of select="concat(floor($seconds div 3600), ':', format-number(floor($seconds div 60) mod 60, '00'), ':',
                                       format-number($seconds mod 60, '00'))"/>
        </xsl:when>
        <xsl:when test="string-length($time) &gt;= 5">
          <xsl:value-of select="concat(substring($time, 2, 2), ':', substring($time, 4, 2))"/>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="number">
      <xsl:choose>
        <xsl:when test="$diveNro != ''">
          <xsl:value-of select="$diveNro"/>
        </xsl:when>
        <xsl:when test="$numberField &gt;= 0">
          <xsl:call-template name="csvNumber">
            <xsl:with-param name="value">
              <xsl:call-template name="getFieldByIndex">
                <xsl:with-param name="index" select="$numberField"/>
                <xsl:with-param name="line" select="$line"/>
              </xsl:call-template>
            </xsl:with-param>
          </xsl:call-template>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$number != ''">
      <xsl:attribute name="number">
        <xsl:value-of select="$number"/>
      </xsl:attribute>
    </xsl:if>
    <xsl:if test="$day != ''">
      <xsl:attribute name="date">
        <xsl:value-of select="$day"/>
      </xsl:attribute>
    </xsl:if>
    <xsl:if test="normalize-space($start) != ''">
      <xsl:attribute name="time">
        <xsl:value-of select="normalize-space($start)"/>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- The number, date and start time cells of a line, those that are given. -->
  <xsl:template name="identity">
    <xsl:param name="line"/>
    <xsl:for-each select="str:split(concat($numberField, ' ', $dateField, ' ', $starttimeField), ' ')">
      <xsl:if test="number(.) &gt;= 0">
        <xsl:call-template name="getFieldByIndex">
          <xsl:with-param name="index" select="number(.)"/>
          <xsl:with-param name="line" select="$line"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:text>|</xsl:text>
    </xsl:for-each>
  </xsl:template>

  <!-- The number in column index of a line, or nothing. -->
  <xsl:template name="cell">
    <xsl:param name="index"/>
    <xsl:param name="line"/>
    <xsl:if test="$index &gt;= 0">
      <xsl:call-template name="csvNumber">
        <xsl:with-param name="value">
          <xsl:call-template name="getFieldByIndex">
            <xsl:with-param name="index" select="$index"/>
            <xsl:with-param name="line" select="$line"/>
          </xsl:call-template>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="sample">
    <xsl:param name="line"/>
    <xsl:param name="next"/>
    <xsl:param name="number"/>
    <xsl:variable name="timeText">
      <xsl:if test="$timeField &gt;= 0">
        <xsl:call-template name="getFieldByIndex">
          <xsl:with-param name="index" select="$timeField"/>
          <xsl:with-param name="line" select="$line"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="nextTimeText">
      <xsl:if test="$timeField &gt;= 0 and $interval &gt; 0">
        <xsl:call-template name="getFieldByIndex">
          <xsl:with-param name="index" select="$timeField"/>
          <xsl:with-param name="line" select="$next"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="seconds">
      <xsl:choose>
        <xsl:when test="$interval &gt; 0">
          <xsl:value-of select="round($number * $interval)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="csvSeconds">
            <xsl:with-param name="value" select="$timeText"/>
            <xsl:with-param name="fractionIsMinutes" select="not(contains($hw, 'APD'))"/>
          </xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="depth">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$depthField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="temp">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$tempField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="po2">
      <xsl:call-template name="cell">
        <xsl:with-param name="index">
          <xsl:choose>
            <xsl:when test="$setpointField &gt;= 0">
              <xsl:value-of select="$setpointField"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$po2Field"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:with-param>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="sensor1">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$o2sensor1Field"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="sensor2">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$o2sensor2Field"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="sensor3">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$o2sensor3Field"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="cns">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$cnsField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="otu">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$otuField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="ndl">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$ndlField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="tts">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$ttsField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="stopdepth">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$stopdepthField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="pressure">
      <xsl:call-template name="cell">
        <xsl:with-param name="index" select="$pressureField"/>
        <xsl:with-param name="line" select="$line"/>
      </xsl:call-template>
    </xsl:variable>

    <!-- A repeated line, a line of the same time as the next one, a line without time and a
         line without a single value (a title line) give no sample. -->
    <xsl:if test="$line != $next and not($interval &gt; 0 and $timeField &gt;= 0 and $timeText = $nextTimeText)
                  and $seconds != '' and $seconds &gt;= 0
                  and concat($depth, $temp, $po2, $sensor1, $sensor2, $sensor3, $cns, $otu, $ndl, $tts, $stopdepth, $pressure) != ''">
      <!-- s, key and line are for telling the dives apart. -->
      <sample s="{$seconds}" line="{$number}">
        <xsl:attribute name="key">
          <xsl:if test="$identified">
            <xsl:call-template name="identity">
              <xsl:with-param name="line" select="$line"/>
            </xsl:call-template>
          </xsl:if>
        </xsl:attribute>
        <xsl:attribute name="time">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="$seconds"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
        <xsl:if test="$depth != ''">
          <xsl:attribute name="depth">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="format-number(round($depth * 304.8) div 1000, '0.###')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$depth"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> m</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$temp != ''">
          <xsl:attribute name="temp">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="format-number(($temp - 32) * 5 div 9, '0.0')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$temp"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> C</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$po2 != ''">
          <xsl:attribute name="po2">
            <xsl:value-of select="concat($po2, ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$sensor1 != ''">
          <xsl:attribute name="sensor1">
            <xsl:value-of select="concat($sensor1, ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$sensor2 != ''">
          <xsl:attribute name="sensor2">
            <xsl:value-of select="concat($sensor2, ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$sensor3 != ''">
          <xsl:attribute name="sensor3">
            <xsl:value-of select="concat($sensor3, ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$cns != ''">
          <xsl:attribute name="cns">
            <xsl:value-of select="concat(round($cns), '%')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$otu != ''">
          <xsl:attribute name="otu">
            <xsl:value-of select="$otu"/>
          </xsl:attribute>
        </xsl:if>
        <!-- Limits are whole minutes in these logs. -->
        <xsl:if test="$ndl != '' and $ndl &gt;= 0">
          <xsl:attribute name="ndl">
            <xsl:call-template name="sec2time">
              <xsl:with-param name="timeSec" select="$ndl * 60"/>
            </xsl:call-template>
            <xsl:text> min</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$tts != '' and $tts &gt;= 0">
          <xsl:attribute name="tts">
            <xsl:call-template name="sec2time">
              <xsl:with-param name="timeSec" select="$tts * 60"/>
            </xsl:call-template>
            <xsl:text> min</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$stopdepth != ''">
          <xsl:attribute name="stopdepth">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="format-number($stopdepth * 0.3048, '0.00')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$stopdepth"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> m</xsl:text>
          </xsl:attribute>
          <xsl:attribute name="in_deco">
            <xsl:value-of select="number($stopdepth &gt; 0)"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$pressure != '' and $pressure &gt;= 0">
          <xsl:attribute name="pressure">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="round($pressure div 14.5037738007)"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$pressure"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> bar</xsl:text>
          </xsl:attribute>
        </xsl:if>
      </sample>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
